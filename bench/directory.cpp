// The chat list of an account with 2,000 chats and 50,000 stored messages,
// rebuilt after one new message arrived, as a ratio to one plain pass over the
// stored messages that finds each conversation's last message and its unread
// count against the read marks: what any list of chats must read. A fresh
// controller's full build is shown beside it, and the list after an older
// page of one chat and after a replaced record, which are not appends, and
// that chat's stored messages for its open timeline after the older page. A call while the client's
// revision is unchanged costs nothing measurable. Also marking a chat read,
// which must not sort every stored message again after a commit that left the
// messages alone.

#include <QCoreApplication>
#include <QCoroTask>
#include <QHash>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace {

using tarvo::bench::median;

using namespace tarvo;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Chats 0 to 999 are direct. The literal 1000 in chatType, messageOf and main stands for that
// boundary, so these counts can't be changed alone.
constexpr int kChats = 2000;
constexpr int kGroups = 600;    // chats 1000 to 1599
constexpr int kChannels = 400;  // chats 1600 to 1999
constexpr int kMessages = 50000;
constexpr int kRounds = 25;
const std::string kMe = "me";

// Keeps the document text in memory.
class MemoryStorage : public AccountStorage {
public:
    explicit MemoryStorage(QByteArray text) : m_text(std::move(text)) {}
    // Parses the stored text on each call, so a reader can change its document without touching
    // m_text; only write replaces that.
    QCoro::Task<std::optional<ordered_json>> read() override { co_return parseJson(m_text); }
    QCoro::Task<void> write(QByteArray text) override {
        m_text = std::move(text);
        co_return;
    }
    QCoro::Task<void> close() override { co_return; }

private:
    QByteArray m_text;
};

// Counts from 1 so that chat 0 does not get an id of zeros only. Chat 9 gives 31 zeros and "a".
// The 32 digits and the terminator fill the buffer, which is copied into the returned string.
std::string chatId(int chat) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", chat + 1);
    return id;
}

// An empty string means a direct chat; callers test the first character. The channel test has to
// come first, since a channel's index is also at least 1000: 1700 gives "channel", 1200 "group", 5
// the empty string.
const char* chatType(int chat) {
    return chat >= kGroups + 1000 ? "channel" : chat >= 1000 ? "group" : "";
}

ordered_json messageOf(qint64 sequence, int chat) {
    const bool mine = sequence % 3 == 0;
    // For direct chats this is the same name that storedDocument puts in peer_id. Groups and
    // channels reuse those thousand names, so chat 1234 gets its messages from peer234, who is
    // also in the contacts.
    const std::string peer = "peer" + std::to_string(chat % 1000);
    ordered_json m = ordered_json::object();
    m["id"] = "message-" + std::to_string(sequence);
    m["sequence"] = sequence;
    m["sender_id"] = mine ? kMe : peer;
    if (*chatType(chat)) {
        // In a group or channel the recipient is the community whoever sent the message; in a
        // direct chat it is the other side, so it depends on mine.
        m["recipient_id"] = "community:" + chatId(chat);
        m["chat_id"] = chatId(chat);
        m["chat_type"] = chatType(chat);
    } else {
        m["recipient_id"] = mine ? peer : kMe;
        m["chat_id"] = chatId(chat);
    }
    m["client_message_id"] = std::string(32, 'c');
    m["content"] = {{"version", 1},
                    {"transforms", ordered_json::array()},
                    {"content_type", "text/plain"},
                    {"body", "aGVsbG8gd29ybGQ="}};
    m["created_at"] = "2024-05-01T10:00:00Z";
    return m;
}

QByteArray storedDocument() {
    ordered_json chats = ordered_json::object();
    ordered_json read = ordered_json::object();
    ordered_json contacts = ordered_json::object();
    ordered_json pinned = ordered_json::object();
    for (int chat = 0; chat < kChats; ++chat) {
        ordered_json record = {{"id", chatId(chat)}, {"mode", "cloud"}, {"title", "Chat " + std::to_string(chat)}};
        if (*chatType(chat)) {
            record["type"] = chatType(chat);
            // Every seventh group or channel has an empty role, so the list is built from both
            // kinds of record.
            record["viewer_role"] = chat % 7 == 0 ? "" : "member";
            record["viewer_joined_sequence"] = chat;
        } else {
            record["creator_id"] = kMe;
            record["peer_id"] = "peer" + std::to_string(chat);
        }
        chats[chatId(chat)] = record;
        // Marks trail the newest sequence by 0 to 1960: chat 0 is read up to 50000, chat 49 up to
        // 48040. A chat's messages lie 2000 sequences apart, so at most one stored message per
        // chat is past its mark. Every chat whose index is a multiple of 50 is fully read, which
        // the markRead rounds in main rely on.
        read["@" + chatId(chat)] = kMessages - 40 * (chat % 50);
        if (chat % 100 == 0) pinned["@" + chatId(chat)] = true;
    }
    for (int peer = 0; peer < 1000; ++peer) contacts["peer" + std::to_string(peer)] = "Peer " + std::to_string(peer);
    ordered_json messages = ordered_json::array();
    for (qint64 sequence = 1; sequence <= kMessages; ++sequence) {
        // 7919 shares no factor with 2000, so each run of 2000 sequences visits every chat once
        // and every chat ends up with 25 messages, spread over the whole store. Sequence 1 goes to
        // chat 1919. The replacement rounds in main repeat this formula to find a sequence's chat.
        messages.push_back(messageOf(sequence, int((sequence * 7919) % kChats)));
    }
    ordered_json document = {{"version", 1},
                             {"cursor", kMessages},
                             {"outbox", ordered_json::array()},
                             {"messages", messages},
                             {"user_id", kMe}};
    document["modules"] = {
        {"directory-v1", {{"contacts", contacts}, {"chats", chats}, {"read", read}, {"pinned", pinned}}}};
    return jsonBytes(document);
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The floor: one pass over the stored messages, each conversation's last
// sequence and its unread messages (the peer's, after the read mark).
double onePass(const ReliableClient& client) {
    const auto start = Clock::now();
    // Held in a named variable because the loop below iterates over a part of it, which must stay
    // alive until the loop ends. Fetching it is counted in the floor.
    const ordered_json module = client.moduleSnapshot(QStringLiteral("directory-v1"));
    QHash<QString, qint64> marks;
    for (const auto& [key, mark] : module.at("read").items())
        marks.insert(QString::fromStdString(key), mark.get<qint64>());
    struct Conversation {
        qint64 last = 0;
        qint64 read = 0;
        int unread = 0;
    };
    QHash<QString, Conversation> conversations;
    const QString me = client.userId();
    const AccountDocument& document = client.document();
    for (qsizetype i = 0; i < document.messageCount(); ++i) {
        const StoredMessage& message = document.storedMessage(i);
        // A message without a sequence counts as 0, so it neither raises last nor passes a read
        // mark.
        const qint64 sequence = message.sequence().value_or(0);
        const QString key = conversationKey(message, me);
        auto it = conversations.find(key);
        // The mark is looked up once per conversation, when its first message turns up. Without a
        // mark value() gives 0, so all of the peer's messages with a positive sequence count as
        // unread.
        if (it == conversations.end()) it = conversations.insert(key, {0, marks.value(key), 0});
        it->last = std::max(it->last, sequence);
        // Own messages are never unread. Sequence 49999 belongs to chat 81, whose mark is 48760,
        // and was sent by peer81, so it adds one.
        if (sequence > it->read && !message_record::hasText(message, "sender_id", me)) ++it->unread;
    }
    const double elapsed = seconds(start);
    if (conversations.isEmpty()) std::abort();
    return elapsed;
}

// For comparison: the same list built by a controller that has read nothing yet.
double naiveBuild(ReliableClient& client, ApiTransport& transport) {
    const auto start = Clock::now();
    // Constructed inside the timed stretch and new on each call, so nothing kept by an earlier
    // controller can shorten the build.
    DirectoryController fresh(client, transport);
    const qsizetype listed = fresh.chats()->size();
    const double elapsed = seconds(start);
    if (listed == 0) std::abort();
    return elapsed;
}

void wait(QCoro::Task<void> task) {
    QCoro::waitFor(std::move(task));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    MemoryStorage storage(storedDocument());
    ApiTransport transport(QStringLiteral("https://chat.example.org"), QString());
    ReliableClient client(storage, transport, QString::fromStdString(kMe));
    wait(client.load());
    DirectoryController directory(client, transport);

    std::vector<double> floors;
    // Taken before anything is imported, so the floor stands for exactly the 50,000 messages of
    // storedDocument.
    for (int round = 0; round < kRounds; ++round) floors.push_back(onePass(client));
    const double floor = median(floors);
    std::vector<double> fresh;
    for (int round = 0; round < 5; ++round) fresh.push_back(naiveBuild(client, transport));
    const double freshBuild = median(fresh);

    auto start = Clock::now();
    // The first call on this controller, so it has no list yet; the rounds below reuse the same
    // controller and measure what an update costs it.
    const qsizetype listed = directory.chats()->size();
    const double cold = seconds(start);

    std::vector<double> rebuilds;
    for (int round = 0; round < kRounds; ++round) {
        const qint64 sequence = kMessages + 1 + round;
        // Gives 0, 37, 74 up to 888: a different direct chat each round. Together with a sequence
        // above kMessages this makes every import a new last message.
        const int chat = round * 37 % 1000;
        wait(client.importHistory(QStringLiteral("@") + QString::fromStdString(chatId(chat)),
                                  {messageOf(sequence, chat)}));
        // The clock starts after the import, so storing the message is left out and only the
        // list's update is measured.
        start = Clock::now();
        directory.chats();
        rebuilds.push_back(seconds(start));
    }
    const double rebuild = median(rebuilds);

    // An older page of one chat lands between stored messages, and a stored
    // record is replaced by a fuller one: neither is an append.
    std::vector<double> olderPages;
    std::vector<double> chatMessages;
    for (int round = 0; round < kRounds; ++round) {
        const int chat = round * 41 % 1000;
        std::vector<ordered_json> page;
        for (int i = 0; i < 30; ++i) {
            // Sequences stay between 1000 and 38363, well inside the stored range. A page spans 29
            // * 47 = 1363 sequences and the next starts 1500 later, so pages never overlap.
            ordered_json older = messageOf(1000 + round * 1500 + i * 47, chat);
            // messageOf would give the id of a message already stored under that sequence; an id
            // of its own makes this an additional record.
            older["id"] = "older-" + std::to_string(round) + "-" + std::to_string(i);
            page.push_back(std::move(older));
        }
        wait(client.importHistory(QStringLiteral("@") + QString::fromStdString(chatId(chat)), std::move(page)));
        start = Clock::now();
        directory.chats();
        olderPages.push_back(seconds(start));
        // What an open chat's timeline reads after the page: that chat's
        // stored messages, where a plain walk reads every stored one.
        start = Clock::now();
        // Asked after chats() has run on the same revision, so the time is what the timeline pays
        // on top of the list's update.
        const auto* stored = directory.storedMessages(QStringLiteral("@") + QString::fromStdString(chatId(chat)));
        chatMessages.push_back(seconds(start));
        // The page just imported belongs to this chat, so a missing or empty result means the
        // lookup failed and its time is worthless.
        if (!stored || stored->empty()) std::abort();
    }
    std::vector<double> replacements;
    for (qint64 sequence = 2000; int(replacements.size()) < kRounds; sequence += 1777) {
        // The same formula as in storedDocument, so the edited record names the chat its sequence
        // was stored under: 2000 gives chat 0, 3777 gives chat 63.
        const int chat = int((sequence * 7919) % kChats);
        if (chat >= 1000) continue;
        ordered_json edited = messageOf(sequence, chat);
        edited["content"]["body"] = "ZWRpdGVk";
        wait(client.importHistory(QStringLiteral("@") + QString::fromStdString(chatId(chat)), {edited}));
        start = Clock::now();
        directory.chats();
        replacements.push_back(seconds(start));
    }

    constexpr int kCachedCalls = 100000;
    start = Clock::now();
    qsizetype total = 0;
    // One call is too short to time alone, so many are timed and divided. Summing the sizes uses
    // each result, and the check below confirms that the list kept its size throughout.
    for (int i = 0; i < kCachedCalls; ++i) total += directory.chats()->size();
    const double cached = seconds(start) / kCachedCalls;
    if (total != kCachedCalls * directory.chats()->size()) std::abort();

    std::vector<double> moduleChanges;
    for (int round = 0; round < 5; ++round) {
        // Changes a chat's flag and leaves the messages alone, so the next chats() call shows the
        // cost of a module change by itself.
        wait(directory.setChatFlag(QStringLiteral("@") + QString::fromStdString(chatId(round)),
                                   QStringLiteral("archived"), true));
        start = Clock::now();
        directory.chats();
        moduleChanges.push_back(seconds(start));
    }

    // A chat whose messages are all read: markRead walks them and stores nothing.
    std::vector<double> marksAfterModule;
    std::vector<double> marksAfterMessage;
    for (int round = 1; round <= 10; ++round) {
        // Chats 50, 100 up to 500: their marks stand at 50000, and none of the imports above gave
        // them a message.
        const QString key = QStringLiteral("@") + QString::fromStdString(chatId(round * 50));
        // Chats 1 to 10 are not pinned by storedDocument, so each call is a real change made just
        // before markRead is timed.
        wait(directory.setChatFlag(QStringLiteral("@") + QString::fromStdString(chatId(round)),
                                   QStringLiteral("pinned"), true));
        start = Clock::now();
        wait(directory.markRead(key));
        marksAfterModule.push_back(seconds(start));
        // Chats 998 down to 989, never the one being marked, so key stays fully read while the
        // stored messages have changed.
        const int chat = 999 - round;
        wait(client.importHistory(QStringLiteral("@") + QString::fromStdString(chatId(chat)),
                                  {messageOf(kMessages + 100 + round, chat)}));
        start = Clock::now();
        wait(directory.markRead(key));
        marksAfterMessage.push_back(seconds(start));
    }

    std::printf("%d chats, %d stored messages, %lld listed\n", kChats, kMessages, static_cast<long long>(listed));
    std::printf("%-30s %9.3f ms\n", "floor: one pass over messages", floor * 1e3);
    std::printf("%-30s %9.3f ms  %6.2fx floor\n", "a fresh controller's build", freshBuild * 1e3, freshBuild / floor);
    std::printf("%-30s %9.3f ms  %6.2fx floor\n", "first build", cold * 1e3, cold / floor);
    std::printf("%-30s %9.3f ms  %6.2fx floor\n", "after one new message", rebuild * 1e3, rebuild / floor);
    std::printf("%-30s %9.3f ms  %6.2fx floor\n", "after an older page", median(olderPages) * 1e3,
                median(olderPages) / floor);
    std::printf("%-30s %9.3f ms  %6.2fx floor\n", "a chat's messages after it", median(chatMessages) * 1e3,
                median(chatMessages) / floor);
    std::printf("%-30s %9.3f ms  %6.2fx floor\n", "after a replaced record", median(replacements) * 1e3,
                median(replacements) / floor);
    std::printf("%-30s %9.3f ms  %6.2fx floor\n", "after a module change", median(moduleChanges) * 1e3,
                median(moduleChanges) / floor);
    // Printed in nanoseconds and with four decimals, since a cached call would round to zero in
    // the format of the other rows.
    std::printf("%-30s %9.1f ns  %6.4fx floor\n", "unchanged revision", cached * 1e9, cached / floor);
    std::printf("%-30s %9.3f ms  %6.2fx floor\n", "markRead after a module change", median(marksAfterModule) * 1e3,
                median(marksAfterModule) / floor);
    std::printf("%-30s %9.3f ms  %6.2fx floor\n", "markRead after a new message", median(marksAfterMessage) * 1e3,
                median(marksAfterMessage) / floor);
    return 0;
}
