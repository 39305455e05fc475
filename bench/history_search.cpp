// The history search over 20,000 messages in two chats, 5% of them sealed with
// Diffie-Hellman keys: every step of the scanner until it is done, against
// paging the same history with the bare transport and opening each message
// directly with the key controller. Both sides read the same 400 pages of 50.

#include <QCoreApplication>
#include <QCoroTask>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/pipeline/message_types.h"
#include "tarvo_messenger/chat_tools/history_browser_controller.h"
#include "tarvo_messenger/chat_tools/history_scanner.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/timeline/history_pager.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/test_tls.h"

namespace {

using tarvo::bench::median;

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using tarvo::ChatEntry;

constexpr int kMessages = 20000;
// Makes 1000 sealed and 19,000 plain messages, which at 50 a page are 20 and 380 pages.
constexpr int kSealedEvery = 20;  // 5%
constexpr int kRounds = 3;
const std::string kCloudChat = "0123456789abcdef0123456789abcdef";
const std::string kSealedChat = "fedcba9876543210fedcba9876543210";
const QString kPassword = QStringLiteral("a long bench key password");

// Gives 200 matches. An index ending in 07 is never a multiple of kSealedEvery, so all of them lie
// in the cloud chat; the sealed messages add opening work but no hits.
std::string textOf(int i) {
    // One message in a hundred holds the word searched for.
    return "message " + std::to_string(i) + (i % 100 == 7 ? " with the needle in it" : " about nothing much");
}

// One signed-in user with storage, transport, client and keys. The constructor builds them in that
// order because each needs the earlier ones, and the client is loaded before the key controller is
// made on top of it.
struct Account {
    Account(tarvo::test::FakeTarvoServer& server, const QString& userId) {
        std::string token;
        // The server's accounts are touched only inside withLock, so the token is carried out
        // through a variable.
        server.withLock([&] { token = server.accounts().issueToken(userId.toStdString(), std::nullopt); });
        transport = std::make_unique<tarvo::ApiTransport>(server.origin(), QString::fromStdString(token));
        client = std::make_unique<tarvo::ReliableClient>(storage, *transport, userId);
        QCoro::waitFor(client->load());
        dh = std::make_unique<tarvo::DhController>(*client, *transport);
    }
    // Writes both chats into the module the directory reads, with the same ids and modes as on the
    // server. It has to run before the directory lists chats, or there would be nothing to search.
    void setChats() {
        ordered_json chats = ordered_json::object();
        for (const auto& [id, mode] : {std::pair{kCloudChat, "cloud"}, std::pair{kSealedChat, "dh"}}) {
            chats[id] = {{"id", id}, {"type", "direct"}, {"mode", mode}, {"creator_id", "alice"}, {"peer_id", "bob"}};
        }
        QCoro::waitFor(client->saveModuleState(QStringLiteral("directory-v1"), ordered_json{{"chats", chats}}));
    }

    // Declared first and so destroyed last: the client is built on this storage and must be gone
    // before it.
    tarvo::test::MemoryAccountStorage storage;
    std::unique_ptr<tarvo::ApiTransport> transport;
    std::unique_ptr<tarvo::ReliableClient> client;
    std::unique_ptr<tarvo::DhController> dh;
};

// Pages every chat back to its start with the bare transport and opens every
// text: what the search cannot do with less.
QCoro::Task<int> readAndOpen(tarvo::ApiTransport& transport, tarvo::DhController& dh, QList<ChatEntry> chats) {
    int opened = 0;
    for (const ChatEntry& chat : chats) {
        // Starts empty for every chat, so each one begins at its latest page and not at the
        // position reached in the chat before.
        std::optional<qint64> cursor;
        while (true) {
            const tarvo::HistoryCursor from =
                cursor ? tarvo::HistoryCursor::before(*cursor) : tarvo::HistoryCursor::latest();
            const ordered_json answer = co_await transport.request(
                QStringLiteral("GET"), tarvo::historyPath(chat.chatId, chat.peer, from, 50), std::nullopt);
            const tarvo::HistoryPage page = tarvo::historyPageOf(answer);
            // Has to come before front() below, which is undefined on an empty vector. It also
            // ends a chat without messages.
            if (page.messages.empty()) break;
            for (const ordered_json& message : page.messages) {
                const QString text = co_await dh.inspectText(message);
                opened += text.isEmpty() ? 0 : 1;
            }
            // Relies on the page being sorted oldest first: after a page with sequences 951 to
            // 1000 the next request asks for what lies before 951. With another order, messages
            // would be skipped or read twice.
            cursor = page.messages.front().at("sequence").get<qint64>();
            if (!page.hasMore) break;
        }
    }
    co_return opened;
}

QCoro::Task<std::pair<int, int>> search(tarvo::DirectoryController& directory, tarvo::ApiTransport& transport,
                                        tarvo::DhController& dh) {
    // The lambda copies this pointer, so the directory must outlive the scanner; main's directory
    // does, as main waits for the whole search.
    tarvo::DirectoryController* visible = &directory;
    // The search word is in capitals while textOf writes it in small letters, so hits also depend
    // on the match ignoring case.
    tarvo::HistoryScanner scanner(*directory.chats(), tarvo::HistoryBrowserController::inspectWith(dh),
                                  tarvo::HistoryBrowserController::fetchFrom(transport), false,
                                  QStringLiteral("NEEDLE"),
                                  [visible](const ordered_json& message) { return visible->visible(message); });
    int steps = 0;
    while (scanner.hasMore()) {
        co_await scanner.next();
        ++steps;
    }
    // Hits first, then messages scanned; main prints them so that a fast run which skipped
    // messages shows up in the output.
    co_return std::pair{int(scanner.hits().size()), scanner.scanned()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tarvo::test::trustTestCertificateAuthority();
    tarvo::test::FakeTarvoServer server;
    // Far above the 800 page requests of a round, so that reconnecting does not blur the times.
    server.setRequestsPerConnection(100000);
    auto& messages = server.messages();
    server.withLock([&] {
        server.accounts().addUser("alice", "pw");
        server.accounts().addUser("bob", "pw");
        server.chats().addDirect(kCloudChat, "alice", "bob");
        server.chats().addDirect(kSealedChat, "alice", "bob", "dh");
    });
    Account alice(server, QStringLiteral("alice"));
    Account bob(server, QStringLiteral("bob"));
    // Both key pairs must exist before either side trusts the other, since the trust calls
    // dereference the other's public key unchecked.
    QCoro::waitFor(alice.dh->create(kPassword));
    QCoro::waitFor(bob.dh->create(kPassword));
    QCoro::waitFor(alice.dh->trust(QStringLiteral("bob"), *bob.dh->ownPublic()));
    QCoro::waitFor(bob.dh->trust(QStringLiteral("alice"), *alice.dh->ownPublic()));
    alice.setChats();
    bob.setChats();

    // The sealed ones go through alice's pipeline and the server, a hundred per flush.
    const QString sealedChat = QString::fromStdString(kSealedChat);
    // Built once and used for every sealed message, so only enqueue and flush are repeated in the
    // loop.
    const tarvo::MessagePipeline pipeline = QCoro::waitFor(alice.dh->outgoing(QStringLiteral("bob"), {}, sealedChat));
    int sealed = 0;
    for (int i = 0; i < kMessages; ++i) {
        if (i % kSealedEvery == 0) {
            const tarvo::MessageDraft draft(tarvo::utf8Bytes(QString::fromStdString(textOf(i))),
                                            QStringLiteral("text/plain; charset=utf-8"));
            QCoro::waitFor(alice.client->enqueue(QStringLiteral("bob"), draft, pipeline, sealedChat));
            // The 1000 sealed messages go out in ten flushes, which keeps the outbox at a hundred
            // entries or fewer. The flush after the loop sends what a count not divisible by 100
            // would leave behind.
            if (++sealed % 100 == 0) QCoro::waitFor(alice.client->flush());
            continue;
        }
        const std::string id = std::to_string(i);
        // Plain messages are put straight into the server's store, past alice's client, which
        // keeps the setup short. Their ids are padded with 'a' to 32 characters, so index 7
        // becomes 31 times 'a' and "7", and no two are alike.
        server.withLock([&] {
            messages.send("alice", {{"sender_id", "alice"},
                                    {"recipient_id", "bob"},
                                    {"chat_id", kCloudChat},
                                    {"client_message_id", std::string(32 - id.size(), 'a') + id},
                                    {"content",
                                     {{"version", 1},
                                      {"content_type", "text/plain; charset=utf-8"},
                                      {"body", QByteArray::fromStdString(textOf(i)).toBase64().toStdString()},
                                      {"transforms", ordered_json::array()}}}});
        });
    }
    QCoro::waitFor(alice.client->flush());

    // Bob is the recipient of every message, so both sides of the comparison read with his
    // transport and open with his keys.
    tarvo::DirectoryController directory(*bob.client, *bob.transport);
    const QList<ChatEntry> chats = *directory.chats();
    std::vector<double> searched, floor;
    std::pair<int, int> found{};
    int opened = 0;
    // Search and direct reading take turns, so a slow spell of the machine tends to hit both. The
    // counts are overwritten each round and the last ones are printed.
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        found = QCoro::waitFor(search(directory, *bob.transport, *bob.dh));
        searched.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        opened = QCoro::waitFor(readAndOpen(*bob.transport, *bob.dh, chats));
        floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf(
        "history search: %d messages (%d sealed) in %lld chats, %d scanned, %d hits; floor opened %d\n"
        "  search %.0f ms, read and open directly %.0f ms: %.2fx (goal 1.5x)\n",
        kMessages, sealed, static_cast<long long>(chats.size()), found.second, found.first, opened, median(searched),
        median(floor), median(searched) / median(floor));
    return 0;
}
