/*
 * Sets up a fake server on which alice and bob share a direct chat, and gives timeline tests the
 * means to drive it. The constructor signs alice in and loads her client; post() then sends bob's
 * messages straight through the server's message service, and timeline() builds a controller that
 * stores its history pages through alice's client. The store callback holds pointers into the
 * fixture, so a controller must not outlive it.
 */
#include "tests/tarvo_messenger/timeline/timeline_fixture.h"

#include <QCoroTask>
#include <utility>

#include "message_pipeline/account/message_record.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"

namespace tarvo::test {

using nlohmann::ordered_json;

const std::string TimelineFixture::kChat = std::string(32, 'c');

TimelineFixture::TimelineFixture() {
    std::string token;
    server.withLock([&] {
        server.accounts().addUser("alice", "pw");
        server.accounts().addUser("bob", "pw");
        token = server.accounts().issueToken("alice", std::nullopt);
        server.chats().addDirect(kChat, "alice", "bob");
    });
    transport = std::make_unique<ApiTransport>(server.origin(), QString::fromStdString(token));
    client = std::make_unique<ReliableClient>(storage, *transport, QStringLiteral("alice"));
    test::await(client->load());
}

std::vector<ordered_json> TimelineFixture::post(int count) {
    std::vector<ordered_json> records;
    server.withLock([&] {
        for (int i = 0; i < count; ++i) {
            // The counter is a member, so ids stay distinct across calls. It is written in hex,
            // padded with zeros to 32 digits: the 11th message gets 31 zeros and then b.
            const QString clientId = QStringLiteral("%1").arg(++sent, 32, 16, QLatin1Char('0'));
            const ordered_json body = {{"sender_id", "bob"},
                                       {"recipient_id", "alice"},
                                       {"chat_id", kChat},
                                       {"client_message_id", clientId.toStdString()},
                                       {"content",
                                        {{"version", 1},
                                         {"content_type", "text/plain; charset=utf-8"},
                                         {"body", "aGVsbG8="},
                                         {"transforms", ordered_json::array()}}}};
            records.push_back(messages.send("bob", body));
        }
    });
    return records;
}

TimelineInputs TimelineFixture::inputs() const {
    TimelineInputs inputs;
    inputs.chatId = chat();
    inputs.peerId = QStringLiteral("bob");
    return inputs;
}

std::unique_ptr<TimelineController> TimelineFixture::timeline(TimelineInputs inputs) {
    ReliableClient* store = client.get();
    const QString key = QStringLiteral("@") + chat();
    return std::make_unique<TimelineController>(*transport, std::move(inputs),
                                                [this, store, key](std::vector<ordered_json> page) {
                                                    // exchange() empties beforeNextStore before the hook
                                                    // runs, so the hook fires for one page and may
                                                    // itself install another for the next.
                                                    if (auto hook = std::exchange(beforeNextStore, nullptr)) hook();
                                                    return store->importHistory(key, std::move(page));
                                                });
}

std::vector<std::string> TimelineFixture::historyQueries() const {
    std::vector<std::string> queries;
    for (const auto& request : server.requestsTo("/api/v1/history")) {
        std::string query;
        for (const auto& [name, value] : request.queryItems) {
            // These two name the conversation; dropping them leaves just the paging items, in the
            // order sent. A request without such items still adds an empty string, so the result
            // has one entry per request.
            if (name == "chat_id" || name == "peer_id") continue;
            query += (query.empty() ? "" : "&") + name + "=" + value;
        }
        queries.push_back(query);
    }
    return queries;
}

std::vector<qint64> TimelineFixture::sequences(const std::vector<ordered_json>& list) const {
    std::vector<qint64> result;
    // A record without a sequence shows up as -1 instead of being dropped, so positions still
    // match the input list.
    for (const auto& message : list) result.push_back(message_record::sequence(message).value_or(-1));
    return result;
}

std::vector<qint64> range(qint64 first, qint64 last) {
    std::vector<qint64> result;
    // range(3, 5) gives 3, 4, 5; a first above last gives an empty list.
    for (qint64 s = first; s <= last; ++s) result.push_back(s);
    return result;
}

}  // namespace tarvo::test
