#pragma once

#include <QCoroFwd>
#include <functional>
#include <memory>

#include "tarvo_messenger/calls/media_engine.h"
#include "tarvo_messenger/media/media_plugin.h"
#include "tarvo_messenger/voice/audio_devices.h"

namespace tarvo {

// The program's side of the media plug-in: its plain interfaces made into the
// media interfaces the controllers and views use, with this program's own
// signals.

// Finds the plug-in; throws StateError when it cannot be loaded.
using MediaPluginSource = std::function<MediaPlugin&()>;

// MediaEngine over the plug-in's calls.
class PluginMediaEngine : public MediaEngine {
public:
    // source is asked at each open, so the plug-in loads with the first call.
    // devices: empty makers take the system's microphone and speaker.
    explicit PluginMediaEngine(MediaPluginSource source, WebRtcAudioDevices devices = {});

    // Throws what loading the plug-in and opening the media throw.
    QCoro::Task<std::unique_ptr<MediaSession>> open(IceConfig config) override;

private:
    MediaPluginSource m_source;
    WebRtcAudioDevices m_devices;
};

// MediaSession over one of the plug-in's call media.
class PluginMediaSession : public MediaSession {
    Q_OBJECT

public:
    explicit PluginMediaSession(std::unique_ptr<CallMedia> media, QObject* parent = nullptr);
    ~PluginMediaSession() override;

    QCoro::Task<QString> description(SdpType type) override;
    QCoro::Task<void> setRemoteDescription(SdpType type, QString sdp) override;
    void setMuted(bool muted) override;
    void close() override;

private:
    std::unique_ptr<CallMedia> m_media;
};

// AudioPlayer over the plug-in's playback.
class PluginAudioPlayer : public AudioPlayer {
    Q_OBJECT

public:
    explicit PluginAudioPlayer(std::unique_ptr<AudioPlayback> playback, QObject* parent = nullptr);
    ~PluginAudioPlayer() override;

    QCoro::Task<void> play(QByteArray wav, qint64 fromMs) override;
    QCoro::Task<void> pause() override;
    void seek(qint64 positionMs) override;

private:
    std::unique_ptr<AudioPlayback> m_playback;
};

}  // namespace tarvo
