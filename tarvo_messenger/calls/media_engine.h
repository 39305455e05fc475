#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/errors.h"

// The call's media as CallController sees them: an engine that opens one
// MediaSession per call (microphone, peer connection, remote playback) and a
// ring player for the incoming-call tone. The controller keeps the signalling;
// everything below the peer connection lives behind these interfaces so that
// tests can fake it and no audio device is needed.
namespace tarvo {

// One entry of the server's "iceServers".
struct IceServer {
    // "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]" or "turns:...".
    QStringList urls;
    QString username;
    // The TURN credential in UTF-8; wiped when the struct dies.
    SecretBytes credential;
};

enum class IceTransportPolicy { All, Relay };

// The server's RTC configuration, as the media need it. Move-only (it holds
// credentials).
struct IceConfig {
    std::vector<IceServer> servers;
    IceTransportPolicy transportPolicy = IceTransportPolicy::All;
};

// Reads the object of GET "/api/v1/calls/ice" ({"iceServers": [{"urls":
// "stun:..." or [...], "username": "...", "credential": "..."}],
// "iceTransportPolicy": "all" | "relay"}). Unknown entries are ignored.
// Throws FormatError for a malformed configuration.
IceConfig iceConfigFromJson(const nlohmann::ordered_json& config);

enum class SdpType { Offer, Answer };

// The peer connection's state, as WebRTC names it.
enum class MediaConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };

// The local audio devices a call needs.
enum class AudioDevice { Microphone, Speaker };

// What the user is told when a device cannot be used: "call_no_microphone"
// or "call_no_speaker". The engine throws StateError with it when a device
// is missing at the start; a device that fails later is audioDeviceFailed.
LocalizedText audioDeviceText(AudioDevice device);

// The media of one call. Signals are delivered on the Qt thread; none arrive
// after close() or destruction. Destroying a session closes it.
class MediaSession : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Creates the offer or the answer, sets it as the local description, waits
    // for ICE gathering (checked every 100 ms, at most 12 s) and returns the
    // local description with the candidates gathered so far (no trickle).
    // Throws StateError("No ICE candidates") when it holds none.
    // Coroutine: may resume after the session is closed; then it throws.
    virtual QCoro::Task<QString> description(SdpType type) = 0;
    // Applies the peer's offer or answer. Throws FormatError("Invalid SDP") for
    // a description that is not audio-only with a DTLS fingerprint, and
    // StateError when the stack refuses it.
    virtual QCoro::Task<void> setRemoteDescription(SdpType type, QString sdp) = 0;
    // The local audio is sent exactly while not muted.
    virtual void setMuted(bool muted) = 0;
    // Detaches every handler, closes the connection, stops the microphone and
    // the playback. Never throws; a second call does nothing.
    virtual void close() = 0;

Q_SIGNALS:
    void connectionStateChanged(tarvo::MediaConnectionState state);
    // A microphone or speaker could not be opened or stopped working; the
    // connection itself is not the one that failed.
    void audioDeviceFailed(tarvo::AudioDevice device);
    // The peer's audio track arrived and is being played.
    void remoteAudioStarted();
};

// Makes the media of a call.
class MediaEngine {
public:
    virtual ~MediaEngine() = default;

    // Opens the microphone (echo cancellation, noise suppression and gain
    // control on, no video) and a peer connection made from config. Throws
    // StateError(audioDeviceText(...)) when a device cannot be used, and
    // when the stack refuses the configuration.
    virtual QCoro::Task<std::unique_ptr<MediaSession>> open(IceConfig config) = 0;
};

// Plays the ring tone from memory, looping until stopped or destroyed.
class RingPlayer {
public:
    virtual ~RingPlayer() = default;

    // Plays WAV bytes in a loop. Throws when no output device can play them.
    virtual void play(QByteArray wav) = 0;
    virtual void stop() = 0;
};

// A new ring player for each incoming call.
using RingPlayerFactory = std::function<std::unique_ptr<RingPlayer>()>;

}  // namespace tarvo
