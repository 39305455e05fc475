/*
 * Adapts the plug-in's plain interfaces to the program's own session and player classes. Commands
 * are passed straight down to the wrapped object; events come back through callbacks installed in
 * the constructor and leave as Qt signals. Each wrapper owns its plug-in object, so the two end
 * together.
 */
#include "tarvo_messenger/media/plugin_media.h"

#include <QCoroTask>
#include <QPointer>

namespace tarvo {

PluginMediaEngine::PluginMediaEngine(MediaPluginSource source, WebRtcAudioDevices devices)
    : m_source(std::move(source)), m_devices(std::move(devices)) {}

QCoro::Task<std::unique_ptr<MediaSession>> PluginMediaEngine::open(IceConfig config) {
    // Everything is taken before the wait: the engine may go meanwhile.
    MediaPlugin& plugin = m_source();
    // The by-value parameter copies m_devices, which keeps them for the next call. After the wait
    // neither this object nor the plug-in reference is used.
    QCoro::Task<std::unique_ptr<CallMedia>> opening = plugin.openCall(std::move(config), m_devices);
    std::unique_ptr<CallMedia> media = co_await std::move(opening);
    co_return std::make_unique<PluginMediaSession>(std::move(media));
}

PluginMediaSession::PluginMediaSession(std::unique_ptr<CallMedia> media, QObject* parent)
    : MediaSession(parent), m_media(std::move(media)) {
    // The events come on this thread; the pointer stops them once we are gone.
    QPointer<PluginMediaSession> self(this);
    // The callbacks fill CallMediaEvents by position, so their order must match the order of its
    // fields.
    m_media->listen({
        [self](MediaConnectionState state) {
            if (self) Q_EMIT self->connectionStateChanged(state);
        },
        [self](AudioDevice device) {
            if (self) Q_EMIT self->audioDeviceFailed(device);
        },
        [self] {
            if (self) Q_EMIT self->remoteAudioStarted();
        },
    });
}

PluginMediaSession::~PluginMediaSession() {
    // Ends the events while the object is still whole. Destroying the media closes them once more,
    // so close() has to bear repeated calls.
    close();
}

// Not a coroutine itself: the plug-in's task is handed on as it is, and this call ends at once.
QCoro::Task<QString> PluginMediaSession::description(SdpType type) {
    return m_media->description(type);
}

QCoro::Task<void> PluginMediaSession::setRemoteDescription(SdpType type, QString sdp) {
    return m_media->setRemoteDescription(type, std::move(sdp));
}

void PluginMediaSession::setMuted(bool muted) {
    m_media->setMuted(muted);
}

void PluginMediaSession::close() {
    m_media->close();
}

PluginAudioPlayer::PluginAudioPlayer(std::unique_ptr<AudioPlayback> playback, QObject* parent)
    : AudioPlayer(parent), m_playback(std::move(playback)) {
    QPointer<PluginAudioPlayer> self(this);
    m_playback->listen({
        [self](qint64 position) {
            if (self) Q_EMIT self->positionChanged(position);
        },
        [self](bool playing) {
            if (self) Q_EMIT self->playingChanged(playing);
        },
        [self] {
            if (self) Q_EMIT self->ended();
        },
    });
}

PluginAudioPlayer::~PluginAudioPlayer() = default;

QCoro::Task<void> PluginAudioPlayer::play(QByteArray wav, qint64 fromMs) {
    return m_playback->play(std::move(wav), fromMs);
}

QCoro::Task<void> PluginAudioPlayer::pause() {
    return m_playback->pause();
}

void PluginAudioPlayer::seek(qint64 positionMs) {
    m_playback->seek(positionMs);
}

}  // namespace tarvo
