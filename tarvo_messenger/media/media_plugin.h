#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>
#include <QtPlugin>
#include <functional>
#include <memory>

#include "tarvo_messenger/calls/media_engine.h"
#include "tarvo_messenger/voice/audio_devices.h"

// The contract between the program and its media plug-in: a shared library
// with the call media (GStreamer) and the players and microphone of voice
// notes and ring tones (Qt Multimedia), loaded when they are first needed
// rather than at start. The plug-in keeps a private, hidden copy of what it
// uses of our libraries, so only plain interfaces and Qt's and the standard
// library's types cross it: never a class of ours with a meta-object (the
// plug-in's copy of its signals would not be the program's) and never static
// state of ours. Exceptions cross (they are matched by type name).
namespace tarvo {

// Makes a new GStreamer element and returns it floating, as a GstElement*;
// the opaque pointer keeps GStreamer out of the headers.
using GstElementMaker = std::function<void*()>;

// Where a call's audio comes from and goes to. Empty makers: the system's
// default microphone and speaker.
struct WebRtcAudioDevices {
    GstElementMaker microphone;
    GstElementMaker speaker;
};

// What one call's media report, on the Qt thread.
struct CallMediaEvents {
    std::function<void(MediaConnectionState)> connectionStateChanged;
    std::function<void(AudioDevice)> audioDeviceFailed;
    std::function<void()> remoteAudioStarted;
};

// One call's media inside the plug-in: MediaSession without its signals.
// Destroying it closes it.
class CallMedia {
public:
    virtual ~CallMedia() = default;

    // Replaces the receivers of the events; none arrive after close().
    virtual void listen(CallMediaEvents events) = 0;
    virtual QCoro::Task<QString> description(SdpType type) = 0;
    virtual QCoro::Task<void> setRemoteDescription(SdpType type, QString sdp) = 0;
    virtual void setMuted(bool muted) = 0;
    virtual void close() = 0;
};

// What a voice note's player reports, on the Qt thread.
struct AudioPlaybackEvents {
    std::function<void(qint64)> positionChanged;
    std::function<void(bool)> playingChanged;
    std::function<void()> ended;
};

// A voice note's player inside the plug-in: AudioPlayer without its signals.
class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;

    // Replaces the receivers of the events; none arrive after destruction.
    virtual void listen(AudioPlaybackEvents events) = 0;
    virtual QCoro::Task<void> play(QByteArray wav, qint64 fromMs) = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual void seek(qint64 positionMs) = 0;
};

// The plug-in's root. Everything it makes lives on the Qt thread that made it.
class MediaPlugin {
public:
    virtual ~MediaPlugin() = default;

    // Starts GStreamer on a worker and checks the elements a call needs; once,
    // later calls complete at once. Throws StateError when something is missing.
    virtual QCoro::Task<void> prepare() = 0;
    // The media of one call (see MediaEngine::open).
    virtual QCoro::Task<std::unique_ptr<CallMedia>> openCall(IceConfig config, WebRtcAudioDevices devices) = 0;
    virtual std::unique_ptr<RingPlayer> newRingPlayer() = 0;
    virtual std::unique_ptr<AudioRecorder> newAudioRecorder() = 0;
    virtual std::unique_ptr<AudioPlayback> newAudioPlayback() = 0;
};

}  // namespace tarvo

#define TARVO_MEDIA_PLUGIN_IID "co.tarvo.MediaPlugin/1"
Q_DECLARE_INTERFACE(tarvo::MediaPlugin, TARVO_MEDIA_PLUGIN_IID)
