#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "message_pipeline/async/completion.h"
#include "tarvo_messenger/calls/call_controller.h"
#include "tarvo_messenger/calls/media_engine.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tests/support/fake_calls.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

namespace tarvo::test {

// A cloud chat between alice and bob, beside the dh chat of DhFixture.
inline const QString kCallCloudChat = QStringLiteral("33333333333333333333333333333333");
// A description the receiving side accepts.
inline const QString kCallSdp = QStringLiteral(
    "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=fingerprint:sha-256 AB:CD\r\na=candidate:1 1 udp 1 "
    "127.0.0.1 5000 typ host\r\n");

// The media of one call as the controller drives it; records what it was told.
class FakeMediaSession : public MediaSession {
public:
    QCoro::Task<QString> description(SdpType type) override;
    QCoro::Task<void> setRemoteDescription(SdpType type, QString sdp) override;
    void setMuted(bool muted) override { mutes.push_back(muted); }
    void close() override {
        if (!closed) ++*closes;
        closed = true;
    }

    void report(MediaConnectionState state) { Q_EMIT connectionStateChanged(state); }
    void failDevice(AudioDevice device) { Q_EMIT audioDeviceFailed(device); }
    // Lets a held description() go on.
    void release() { hold->complete(); }

    std::vector<std::pair<SdpType, QString>> remote;
    std::vector<bool> mutes;
    // The engine's count of closed sessions; sessions die when released.
    int* closes = nullptr;
    bool closed = false;
    bool noCandidates = false;
    // When set, description() waits for it: a start or accept stays busy.
    std::optional<Completion> hold;
    bool describing = false;
};

class FakeMediaEngine : public MediaEngine {
public:
    QCoro::Task<std::unique_ptr<MediaSession>> open(IceConfig config) override;

    // The last session made; it lives as long as the controller keeps it.
    FakeMediaSession* last = nullptr;
    int opened = 0;
    int closed = 0;
    // Open fails as the engine's does without a microphone.
    bool failOpen = false;
    bool noCandidates = false;
    // Sessions made hold their descriptions (see FakeMediaSession::hold).
    bool holdDescriptions = false;
};

class FakeRingPlayer : public RingPlayer {
public:
    struct Log {
        QList<QByteArray> played;
        int stops = 0;
        int alive = 0;
    };
    explicit FakeRingPlayer(std::shared_ptr<Log> log) : m_log(std::move(log)) { ++m_log->alive; }
    ~FakeRingPlayer() override { --m_log->alive; }
    void play(QByteArray wav) override { m_log->played.append(wav); }
    void stop() override { ++m_log->stops; }

private:
    std::shared_ptr<Log> m_log;
};

// Counts the call toasts; the rest does nothing.
class CallToastHost : public DesktopHost {
public:
    bool focused() const override { return false; }
    QCoro::Task<void> minimize() override;
    QCoro::Task<void> quit() override;
    std::optional<QString> takeAction() override { return std::nullopt; }
    QCoro::Task<void> openAgentStore() override;
    QCoro::Task<TextMap> clientContext() override;
    QCoro::Task<nlohmann::ordered_json> notificationState() override;
    QCoro::Task<nlohmann::ordered_json> enableNotifications() override;
    QCoro::Task<void> disableNotifications() override;
    QCoro::Task<nlohmann::ordered_json> activateNotifications(QString tag, std::function<void(bool)> wake) override;
    void detachNotifications(const QString&) override {}
    QCoro::Task<void> showNotification(QString tag, TextMap preview) override;
    QCoro::Task<void> incomingCall(QString peerUserId) override;
    QCoro::Task<void> dismissCall() override;
    QCoro::Task<std::optional<ClipboardFile>> clipboardFile() override;
    QCoro::Task<void> openAttachment(QByteArray bytes, QString fileName) override;

    QStringList toasts;
    int dismissals = 0;
};

// One account's call side: its controller over fake media, a test clock.
struct CallSide {
    // engine: the media to use; null: the fake ones below.
    explicit CallSide(DhAccount& account, MediaEngine* engine = nullptr);
    ~CallSide();

    // Moves the clock on.
    void advance(qint64 msecs) { clock = clock.addMSecs(msecs); }
    void poll();
    // The current call's state, empty without one.
    QString state() const;

    DhAccount& account;
    FakeMediaEngine media;
    CallToastHost host;
    std::shared_ptr<FakeRingPlayer::Log> rings = std::make_shared<FakeRingPlayer::Log>();
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1760000000, Qt::UTC);
    std::unique_ptr<CallController> calls;
    int notifications = 0;
    // What fetching the chat list does; counted in chatFetches.
    std::function<void()> fetchChats;
    int chatFetches = 0;
};

// alice and bob with keys, a "dh" and a "cloud" chat between them on the
// server's message and call endpoints and in both directories.
class CallFixture : public DhFixture {
protected:
    CallFixture();

    // The call actions ("start", "end", ...) with their bodies that side sent, in order.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> callPosts(const CallSide& side) const;
    // The action names alone.
    std::vector<std::string> actions(const CallSide& side) const;
    // The server's record of a call.
    nlohmann::ordered_json serverCall(const QString& id);

    FakeCalls* callsServer = &server.calls();
    std::unique_ptr<CallSide> aliceSide;
    std::unique_ptr<CallSide> bobSide;
};

}  // namespace tarvo::test
