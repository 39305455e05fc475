/*
 * Stages calls between four accounts on one in-process server and wraps the resulting call widgets
 * in pages. Each account has its own storage, transport, client and call controller, plus a media
 * engine whose sessions do nothing real. The constructor of the sample set drives both calls step
 * by step: chats are added on both sides and on the server, then the starts, polls and the accept
 * run in the order the controllers need. The widgets refer to those controllers, so the sample set
 * must outlive them.
 */
#include "tests/screenshots/call_samples.h"

#include <QCoroTask>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/calls/call_controller.h"
#include "tarvo_messenger/calls/call_panel.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_calls.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"

namespace tarvo::screenshots {

using nlohmann::ordered_json;

namespace {

const QString kShotSdp = QStringLiteral(
    "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=fingerprint:sha-256 AB:CD\r\na=candidate:1 1 udp 1 10.0.0.1 5000 typ "
    "host\r\n");

// Negotiation is a formality here: the same description is returned for either type and the remote
// one is dropped. The session reports a connection when connect() is called, and not before.
class ShotSession : public MediaSession {
public:
    QCoro::Task<QString> description(SdpType) override { co_return kShotSdp; }
    QCoro::Task<void> setRemoteDescription(SdpType, QString) override { co_return; }
    void setMuted(bool) override {}
    void close() override {}
    void connect() { Q_EMIT connectionStateChanged(MediaConnectionState::Connected); }
};

class ShotMedia : public MediaEngine {
public:
    QCoro::Task<std::unique_ptr<MediaSession>> open(IceConfig) override {
        auto session = std::make_unique<ShotSession>();
        // A plain pointer kept before ownership moves to the caller. It is good as long as the
        // caller keeps the session, and a later open replaces it.
        last = session.get();
        co_return session;
    }
    ShotSession* last = nullptr;
};

struct Party {
    Party(test::FakeTarvoServer& server, const QString& user)
        : transport(server.origin(), QString::fromStdString(server.addSignedInUser(user.toStdString()))),
          client(storage, transport, user) {
        test::await(client.load());
        dh = std::make_unique<DhController>(client, transport);
        CallController::Services services;
        // The services borrow the engine, which is why media is declared before calls: the
        // controller is destroyed first.
        services.media = &media;
        calls = std::make_unique<CallController>(transport, *dh, std::move(services));
    }
    // Reads the whole directory module, adds one entry and writes it all back, so chats added
    // earlier stay. An entry with the same id would be replaced.
    void addChat(const QString& chatId, const QString& creator, const QString& peer) {
        ordered_json directory = client.moduleSnapshot(QStringLiteral("directory-v1"));
        directory["chats"][chatId.toStdString()] = {{"id", chatId.toStdString()},
                                                    {"type", "direct"},
                                                    {"mode", "cloud"},
                                                    {"creator_id", creator.toStdString()},
                                                    {"peer_id", peer.toStdString()}};
        test::await(client.saveModuleState(QStringLiteral("directory-v1"), directory));
    }

    test::MemoryAccountStorage storage;
    ApiTransport transport;
    ReliableClient client;
    std::unique_ptr<DhController> dh;
    ShotMedia media;
    std::unique_ptr<CallController> calls;
};

// Puts the bar at the top of an otherwise empty page; the stretch takes the remaining height.
QWidget* withConversation(QWidget* bar) {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    bar->setParent(page);
    layout->addWidget(bar);
    layout->addStretch(1);
    return page;
}

}  // namespace

class CallSamples {
public:
    CallSamples() {
        const QString first = QString(32, QLatin1Char('1'));
        const QString second = QString(32, QLatin1Char('2'));
        // A chat's id has to agree in three places: the directories of both parties and the
        // server's own list.
        alice.addChat(first, QStringLiteral("alice"), QStringLiteral("bob"));
        bob.addChat(first, QStringLiteral("alice"), QStringLiteral("bob"));
        carol.addChat(second, QStringLiteral("carol"), QStringLiteral("dave"));
        dave.addChat(second, QStringLiteral("carol"), QStringLiteral("dave"));
        server.withLock([&] {
            server.chats().addDirect(first.toStdString(), "alice", "bob");
            server.chats().addDirect(second.toStdString(), "carol", "dave");
            // Earlier calls for the history: one missed, one that ended.
            calls->placeCall(std::string(32, 'a'), first.toStdString(), "bob", ordered_json::object());
            // The created values put the ended call 5000 after the missed one, so it is the newer
            // of the two.
            calls->patch(std::string(32, 'a'), {{"state", "missed"}, {"created", 1759990000}});
            calls->placeCall(std::string(32, 'b'), first.toStdString(), "alice", ordered_json::object());
            calls->patch(std::string(32, 'b'), {{"state", "ended"}, {"created", 1759995000}});
        });
        // Nothing is pushed to the controllers: bob polls to learn of the call before he can
        // accept it, and alice polls to learn that he did.
        test::await(alice.calls->start(first, QStringLiteral("bob")));
        test::await(bob.calls->poll());
        test::await(bob.calls->accept());
        test::await(alice.calls->poll());
        // Set once the controller has opened a session; without one there is nothing to connect.
        if (alice.media.last) alice.media.last->connect();
        // Dave polls but does not accept, so this call stays ringing.
        test::await(carol.calls->start(second, QStringLiteral("dave")));
        test::await(dave.calls->poll());
    }

    // The server comes first because the parties below take their origin and token from it; it is
    // also destroyed last, after their transports.
    test::FakeTarvoServer server;
    test::FakeCalls* calls = &server.calls();
    Party alice{server, QStringLiteral("alice")};
    Party bob{server, QStringLiteral("bob")};
    Party carol{server, QStringLiteral("carol")};
    Party dave{server, QStringLiteral("dave")};
};

std::shared_ptr<CallSamples> makeCallSamples() {
    return std::make_shared<CallSamples>();
}

QWidget* callSample(CallSamples& samples, int kind) {
    switch (kind) {
        case 0:
            return withConversation(new CallPanel(*samples.dave.calls, [] {}));
        case 1:
            return withConversation(new CallPanel(*samples.alice.calls, [] {}));
        default: {
            // A window of its own over the page, as it opens.
            auto* page = new QWidget();
            auto* dialog = new CallHistoryDialog(*samples.alice.calls, page);
            // Shown from the event loop, when the page already sits in its window. With the dialog
            // as context, the timer is dropped if the dialog goes first.
            QTimer::singleShot(0, dialog, [dialog] { dialog->show(); });
            return page;
        }
    }
}

}  // namespace tarvo::screenshots
