/*
 * Implements the plug-in's side of the contract over the WebRTC engine and the Qt audio classes.
 * openCall() fills in missing devices, opens a session and wraps it; the voice player is wrapped
 * likewise. Both wrappers forward commands directly and turn signals into the callbacks given to
 * listen(), keeping the connections so that a new listen() or the wrapper's end can cut them. The
 * recorder and ring player are returned through their own interfaces and need no wrapper.
 */
#include "tarvo_messenger/media/qt_gstreamer_media_plugin.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <memory>

#include "tarvo_messenger/calls/qt_ring_player.h"
#include "tarvo_messenger/calls/webrtc_media_engine.h"
#include "tarvo_messenger/voice/qt_audio_devices.h"

namespace tarvo {

namespace {

// Drops the connections of an earlier listen().
void disconnectAll(QList<QMetaObject::Connection>& connections) {
    for (const QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
    connections.clear();
}

// An engine's session behind the plain interface: the session's signals (of
// the plug-in's own copy of MediaSession) become the events.
class SessionCallMedia : public CallMedia {
public:
    explicit SessionCallMedia(std::unique_ptr<MediaSession> session) : m_session(std::move(session)) {}
    // Runs before the members are destroyed, so close() still has its session and connections.
    // After an explicit close() both of its steps simply run again.
    ~SessionCallMedia() override { close(); }

    void listen(CallMediaEvents events) override {
        // Without this, a second listen() would leave the earlier receivers connected, and they
        // would go on getting events beside the new ones.
        disconnectAll(m_connections);
        MediaSession* session = m_session.get();
        // The three lambdas share one set of receivers, which lives as long as one of the
        // connections holds it.
        auto receivers = std::make_shared<CallMediaEvents>(std::move(events));
        // The session is also the context object, so its destruction removes the connections too.
        m_connections = {
            QObject::connect(session, &MediaSession::connectionStateChanged, session,
                             [receivers](MediaConnectionState state) {
                                 // A receiver may be left empty; calling an empty std::function
                                 // would throw.
                                 if (receivers->connectionStateChanged) receivers->connectionStateChanged(state);
                             }),
            QObject::connect(session, &MediaSession::audioDeviceFailed, session,
                             [receivers](AudioDevice device) {
                                 if (receivers->audioDeviceFailed) receivers->audioDeviceFailed(device);
                             }),
            QObject::connect(session, &MediaSession::remoteAudioStarted, session,
                             [receivers] {
                                 if (receivers->remoteAudioStarted) receivers->remoteAudioStarted();
                             }),
        };
    }
    QCoro::Task<QString> description(SdpType type) override { return m_session->description(type); }
    QCoro::Task<void> setRemoteDescription(SdpType type, QString sdp) override {
        return m_session->setRemoteDescription(type, std::move(sdp));
    }
    void setMuted(bool muted) override { m_session->setMuted(muted); }
    void close() override {
        // Disconnected first, so that signals the session may emit while closing no longer reach
        // the receivers.
        disconnectAll(m_connections);
        m_session->close();
    }

private:
    std::unique_ptr<MediaSession> m_session;
    QList<QMetaObject::Connection> m_connections;
};

// Qt Multimedia's player behind the plain interface.
class QtAudioPlayback : public AudioPlayback {
public:
    QtAudioPlayback() : m_player(std::make_unique<QtAudioPlayer>()) {}
    // Cut before m_player is destroyed, so nothing it may emit on its way out is reported.
    ~QtAudioPlayback() override { disconnectAll(m_connections); }

    void listen(AudioPlaybackEvents events) override {
        disconnectAll(m_connections);
        QtAudioPlayer* player = m_player.get();
        auto receivers = std::make_shared<AudioPlaybackEvents>(std::move(events));
        m_connections = {
            QObject::connect(player, &AudioPlayer::positionChanged, player,
                             [receivers](qint64 position) {
                                 if (receivers->positionChanged) receivers->positionChanged(position);
                             }),
            QObject::connect(player, &AudioPlayer::playingChanged, player,
                             [receivers](bool playing) {
                                 if (receivers->playingChanged) receivers->playingChanged(playing);
                             }),
            QObject::connect(player, &AudioPlayer::ended, player,
                             [receivers] {
                                 if (receivers->ended) receivers->ended();
                             }),
        };
    }
    QCoro::Task<void> play(QByteArray wav, qint64 fromMs) override { return m_player->play(std::move(wav), fromMs); }
    QCoro::Task<void> pause() override { return m_player->pause(); }
    void seek(qint64 positionMs) override { m_player->seek(positionMs); }

private:
    std::unique_ptr<QtAudioPlayer> m_player;
    QList<QMetaObject::Connection> m_connections;
};

// Opens the session; the engine copies the devices before its first wait, so
// it may go with this frame.
QCoro::Task<std::unique_ptr<CallMedia>> openSession(IceConfig config, WebRtcAudioDevices devices) {
    const WebRtcAudioDevices system = systemAudioDevices();
    // Each device is chosen by itself: with a microphone maker given but no speaker maker, the
    // given microphone stays and only the speaker comes from the system.
    if (!devices.microphone) devices.microphone = system.microphone;
    if (!devices.speaker) devices.speaker = system.speaker;
    WebRtcMediaEngine engine(std::move(devices));
    QCoro::Task<std::unique_ptr<MediaSession>> opening = engine.open(std::move(config));
    std::unique_ptr<MediaSession> session = co_await std::move(opening);
    // The session leaves in its wrapper and outlives the engine, which is destroyed when this
    // coroutine ends.
    co_return std::make_unique<SessionCallMedia>(std::move(session));
}

}  // namespace

QCoro::Task<void> QtGStreamerMediaPlugin::prepare() {
    return prepareWebRtcMedia();
}

QCoro::Task<std::unique_ptr<CallMedia>> QtGStreamerMediaPlugin::openCall(IceConfig config, WebRtcAudioDevices devices) {
    // Both arguments move into the coroutine's own frame, so the running task needs neither the
    // caller's values nor this plug-in object.
    return openSession(std::move(config), std::move(devices));
}

std::unique_ptr<RingPlayer> QtGStreamerMediaPlugin::newRingPlayer() {
    return std::make_unique<QtRingPlayer>();
}

std::unique_ptr<AudioRecorder> QtGStreamerMediaPlugin::newAudioRecorder() {
    return std::make_unique<QtAudioRecorder>();
}

std::unique_ptr<AudioPlayback> QtGStreamerMediaPlugin::newAudioPlayback() {
    return std::make_unique<QtAudioPlayback>();
}

}  // namespace tarvo
