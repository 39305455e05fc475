/*
 * Tests the scanner's paging and filtering without a server: a history held in memory hands it
 * fetch, inspect and visibility callbacks and records each fetch with its cursor. A test fills the
 * chats, builds a scanner over them, awaits next once per step, and then compares hits, counters
 * and fetches. The fetches matter as much as the hits, since they show which chat was asked, in
 * which order and how far back. Two of the callbacks point back into the history object, so it has
 * to outlive its scanners.
 */
#include "tarvo_messenger/chat_tools/history_scanner.h"

#include <gtest/gtest.h>
#include <QCoroTask>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/qt_printers.h"

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

namespace tarvo {
namespace {

const QString kScanChatA = u"@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"_s;
const QString kScanChatB = u"@bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"_s;

// The constants hold the chat id behind an @, which mid(1) takes off. The entry's key() has to
// give the same string back, because the histories are looked up by it.
ChatEntry scanChat(const QString& key) {
    ChatEntry entry;
    entry.chatId = key.mid(1);
    entry.peer = u"bob"_s;
    entry.mode = u"cloud"_s;
    return entry;
}

json textMessage(qint64 sequence, const std::string& text, const std::string& type = "text/plain; charset=utf-8") {
    return json{{"sequence", sequence}, {"sender_id", "bob"}, {"text", text}, {"content", {{"content_type", type}}}};
}

// Histories in memory, paged like the server: the newest page below the
// cursor, ascending. The messages' "text" is what inspect opens; "broken"
// ones fail to open.
class ScannedHistory {
public:
    // Each vector has to be in ascending sequence, because page cuts the newest 50 off its end
    // without sorting.
    std::map<QString, std::vector<json>> chats;
    std::vector<std::pair<QString, std::optional<qint64>>> fetches;
    // Answers these fetches (by index) with a failure.
    std::set<std::size_t> failing;
    // Ignores the cursor and says "has_more" on every page (a server stuck on one page).
    bool stuck = false;
    // Runs after the fetch is recorded and before its answer is built, so a test can act while a
    // step is under way.
    std::function<void()> onFetch;

    HistoryScanner scanner(QList<ChatEntry> entries, bool media, QString query) {
        auto fetch = [this](ChatEntry chat, std::optional<qint64> cursor) { return page(chat.key(), cursor); };
        auto inspect = [](json message) { return open(std::move(message)); };
        auto visible = [this](const json& message) { return !hidden.contains(message.at("sequence").get<qint64>()); };
        return HistoryScanner(std::move(entries), inspect, fetch, media, std::move(query), visible);
    }
    std::set<qint64> hidden;

private:
    QCoro::Task<HistoryPage> page(QString key, std::optional<qint64> cursor) {
        // Taken before the fetch is recorded, so it is the zero-based number that failing refers
        // to. A failed fetch stays in the record, and its retry gets a new index.
        const std::size_t index = fetches.size();
        fetches.emplace_back(key, cursor);
        if (onFetch) onFetch();
        if (failing.contains(index)) throw ApiException(500, u"boom"_s);
        const std::vector<json>& all = chats[key];
        std::vector<json> below;
        for (const json& message : all) {
            if (stuck || !cursor || message.at("sequence").get<qint64>() < *cursor) below.push_back(message);
        }
        HistoryPage result;
        // With 120 messages and no cursor, start is 70 and the page holds 71 to 120. Cursor 71
        // leaves 70 messages, so start is 20 and the page holds 21 to 70. Cursor 21 leaves 20, so
        // start is 0 and hasMore turns false.
        const std::size_t start = below.size() > 50 ? below.size() - 50 : 0;
        result.messages.assign(below.begin() + qsizetype(start), below.end());
        result.hasMore = stuck || start > 0;
        co_return result;
    }
    // Being a coroutine, it delivers its exceptions when the task is awaited. A message without a
    // text field fails as well, since at throws on a missing key.
    static QCoro::Task<QString> open(json message) {
        if (message.value("broken", false)) throw FormatError("Cannot open");
        co_return QString::fromStdString(message.at("text").get<std::string>());
    }
};

QStringList texts(const HistoryScanner& scanner) {
    QStringList out;
    for (const HistoryHit& hit : scanner.hits()) out << hit.text;
    return out;
}

TEST(HistoryScanner, TakesTheChatsInTurnAndPassesOverExhaustedOnes) {
    ScannedHistory history;
    for (qint64 s = 1; s <= 120; ++s) history.chats[kScanChatA].push_back(textMessage(s, "a" + std::to_string(s)));
    history.chats[kScanChatB].push_back(textMessage(500, "b"));
    // A repeated chat counts once.
    HistoryScanner scanner =
        history.scanner({scanChat(kScanChatA), scanChat(kScanChatB), scanChat(kScanChatA)}, false, {});

    test::await(scanner.next());
    using Fetch = std::pair<QString, std::optional<qint64>>;
    EXPECT_EQ(history.fetches,
              (std::vector<Fetch>{{kScanChatA, std::nullopt}, {kScanChatB, std::nullopt}, {kScanChatA, 71}}));
    // 50 messages from A, 1 from B and 50 more from A, which uses up the three pages of one step.
    EXPECT_EQ(scanner.scanned(), 101);
    EXPECT_TRUE(scanner.hasMore());
    // Newest first within a page; chat B's one message between A's pages.
    EXPECT_EQ(scanner.hits().at(0).text, u"a120"_s);
    EXPECT_EQ(scanner.hits().at(50).text, u"b"_s);
    EXPECT_EQ(scanner.hits().at(50).sequence(), 500);

    // B is exhausted: the next step asks only A, which ends after its last page.
    test::await(scanner.next());
    EXPECT_EQ(history.fetches.back(), (Fetch{kScanChatA, 21}));
    EXPECT_EQ(history.fetches.size(), 4u);
    EXPECT_FALSE(scanner.hasMore());
    EXPECT_EQ(scanner.scanned(), 121);
    // A step on a finished scan returns without another fetch.
    test::await(scanner.next());
    EXPECT_EQ(history.fetches.size(), 4u);
}

TEST(HistoryScanner, APageThatDoesNotGoBackEndsItsChat) {
    ScannedHistory history;
    history.stuck = true;
    history.chats[kScanChatA] = {textMessage(5, "x"), textMessage(6, "y")};
    HistoryScanner scanner = history.scanner({scanChat(kScanChatA)}, false, {});
    // The first page sets cursor 5; the second answers the same page again.
    test::await(scanner.next());
    EXPECT_FALSE(scanner.hasMore());
    EXPECT_EQ(history.fetches.size(), 2u);
    // Two and not four: the repeated page is not scanned a second time.
    EXPECT_EQ(scanner.scanned(), 2);
}

// Each message that must be left out contains the query, so only its own reason for being skipped
// can keep it from the hits.
TEST(HistoryScanner, SkipsHiddenModeratedMetadataOnlyAndUnopenableMessages) {
    ScannedHistory history;
    json moderated = textMessage(2, "match moderated");
    moderated["moderated"] = true;
    json metadata = textMessage(3, "match metadata");
    metadata["metadata_only"] = true;
    json broken = textMessage(4, "match broken");
    broken["broken"] = true;
    history.chats[kScanChatA] = {
        textMessage(1, "match hidden"), moderated, metadata, broken, textMessage(5, "Match Kept"),
        textMessage(6, "other")};
    history.hidden = {1};
    HistoryScanner scanner = history.scanner({scanChat(kScanChatA)}, false, u"  MATCH "_s);
    test::await(scanner.next());
    EXPECT_EQ(texts(scanner), QStringList{u"Match Kept"_s});
    EXPECT_EQ(scanner.scanned(), 3);  // broken, kept, other
    EXPECT_EQ(scanner.failed(), 1);
}

TEST(HistoryScanner, MediaModeListsFilesVoiceNotesAndTextsWithWebLinks) {
    ScannedHistory history;
    json brokenFile = textMessage(4, "", "application/vnd.tarvo.file+json");
    brokenFile["broken"] = true;
    history.chats[kScanChatA] = {
        textMessage(1, "plain words"),
        textMessage(2, "see HTTPS://Example.org/x"),
        textMessage(3, "report.pdf", "application/vnd.tarvo.file+json"),
        brokenFile,
        // A voice note is listed without opening it (its "text" would fail to open).
        json{{"sequence", 5}, {"content", {{"content_type", "application/vnd.tarvo.voice+json"}}}},
        textMessage(6, "sticker", "image/png"),
    };
    HistoryScanner scanner = history.scanner({scanChat(kScanChatA)}, true, {});
    test::await(scanner.next());
    // Newest first, from sequence 5 down to 2. The broken file is still listed, under the general
    // file label, and counts as failed. The words without a link and the image are left out.
    EXPECT_EQ(texts(scanner), (QStringList{l10n::tr("tools_voice"), l10n::tr("tools_file"), u"report.pdf"_s,
                                           u"see HTTPS://Example.org/x"_s}));
    EXPECT_EQ(scanner.failed(), 1);

    // Outside media mode the same history has no file or voice hits.
    HistoryScanner search = history.scanner({scanChat(kScanChatA)}, false, {});
    test::await(search.next());
    EXPECT_EQ(texts(search), (QStringList{u"see HTTPS://Example.org/x"_s, u"plain words"_s}));
}

TEST(HistoryScanner, TheThousandthHitEndsTheSearch) {
    ScannedHistory history;
    for (qint64 s = 1; s <= 1100; ++s) history.chats[kScanChatA].push_back(textMessage(s, "hit"));
    // 100 messages lie beyond the limit, so the scan has to end on the number of hits and not on
    // the end of the history.
    HistoryScanner scanner = history.scanner({scanChat(kScanChatA)}, false, u"hit"_s);
    while (scanner.hasMore()) test::await(scanner.next());
    EXPECT_EQ(scanner.hits().size(), HistoryScanner::kMaxHits);
    // The newest 1000 of 1100 messages are sequences 1100 down to 101.
    EXPECT_EQ(scanner.hits().last().sequence(), 101);
    // Three pages a step: 1000 hits need 20 pages, so 7 steps and no more.
    EXPECT_EQ(history.fetches.size(), 20u);
}

TEST(HistoryScanner, AFailedPageKeepsTheHitsAndIsAskedAgain) {
    ScannedHistory history;
    for (qint64 s = 1; s <= 60; ++s) history.chats[kScanChatA].push_back(textMessage(s, "m"));
    // Index 1 is the second page of the first step, so a full page of 50 has already been taken in
    // when the failure comes.
    history.failing = {1};
    HistoryScanner scanner = history.scanner({scanChat(kScanChatA)}, false, {});
    EXPECT_THROW(test::await(scanner.next()), ApiException);
    EXPECT_EQ(scanner.hits().size(), 50);
    test::await(scanner.next());
    // The retry repeats the cursor of the failed fetch. The first page held 11 to 60, so asking
    // below 11 again neither loses a message nor scans one twice.
    EXPECT_EQ(history.fetches.at(2).second, std::optional<qint64>(11));
    EXPECT_EQ(scanner.hits().size(), 60);
    EXPECT_FALSE(scanner.hasMore());

    // A page message without an integer sequence fails the step.
    ScannedHistory bad;
    // The sequence is a string here. Without a cursor page never reads it, so the error does not
    // come from the fake fetch.
    bad.chats[kScanChatA] = {json{{"sequence", "7"}}};
    HistoryScanner refused = bad.scanner({scanChat(kScanChatA)}, false, {});
    EXPECT_THROW(test::await(refused.next()), StateError);
}

TEST(HistoryScanner, ACancelledScanStopsAfterItsWait) {
    ScannedHistory history;
    for (qint64 s = 1; s <= 200; ++s) history.chats[kScanChatA].push_back(textMessage(s, "m"));
    // The callback is set before the scanner exists, so it reaches it through this pointer, which
    // has to be filled before next makes the first fetch.
    HistoryScanner* running = nullptr;
    history.onFetch = [&] { running->cancel(); };
    HistoryScanner scanner = history.scanner({scanChat(kScanChatA)}, false, {});
    running = &scanner;
    test::await(scanner.next());
    EXPECT_EQ(history.fetches.size(), 1u);
    // The fetch still answers with 50 messages after the cancel; they must be neither listed nor
    // counted, and no second page may follow.
    EXPECT_TRUE(scanner.hits().isEmpty());
    EXPECT_EQ(scanner.scanned(), 0);

    // No chats at all: nothing to do.
    HistoryScanner empty = history.scanner({}, false, {});
    // hasMore is false before the first step, so a loop like the one in the thousand-hit test
    // would not run at all.
    EXPECT_FALSE(empty.hasMore());
    test::await(empty.next());
}

}  // namespace
}  // namespace tarvo
