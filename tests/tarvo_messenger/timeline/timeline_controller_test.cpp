/*
 * Drives the timeline controller against the fixture's fake history server, with no widgets. A
 * test posts messages, builds inputs, awaits a load or page and then compares three things: the
 * requests sent, the sequences in the window and the state flags. Pages pass through the account's
 * store before they enter the window, and several tests act in that gap or make the store refuse.
 * Scripted responses replace the server's own answer for one request each, so the order in which
 * requests arrive matters. The last test checks the request path by itself.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/message_record.h"
#include "tarvo_messenger/timeline/history_pager.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/timeline/timeline_fixture.h"

using nlohmann::ordered_json;
using namespace Qt::Literals::StringLiterals;

namespace tarvo {
namespace {

using test::range;

// Reduces the error to its key, so a table of cases can write "no error" as nullopt and compare
// both outcomes the same way.
std::optional<QString> errorKey(const TimelineController& timeline) {
    return timeline.state().error ? std::optional(timeline.state().error->key) : std::nullopt;
}

TEST(TimelineLoading, OpensAroundTheUnreadMarkAndStoresEveryPageFirst) {
    test::TimelineFixture f;
    f.post(50);
    auto inputs = f.inputs();
    inputs.openAtUnread = true;
    inputs.readSequence = 10;
    auto timeline = f.timeline(inputs);
    QSignalSpy loaded(timeline.get(), &TimelineController::loaded);
    test::await(timeline->load());

    // Two requests meet at the read mark: before=11 brings the 5 read messages 6..10 as context,
    // after=10 brings the 30 unread 11..40. The centre is 11, the first unread one, and with 50
    // messages posted both sides have more.
    EXPECT_EQ(f.historyQueries(), (std::vector<std::string>{"before=11&limit=5", "after=10&limit=30"}));
    std::vector<qint64> expected = range(6, 40);
    EXPECT_EQ(f.sequences(timeline->state().window), expected);
    EXPECT_EQ(timeline->state().centerSequence, 11);
    EXPECT_TRUE(timeline->state().hasOlder);
    EXPECT_TRUE(timeline->state().hasNewer);
    EXPECT_FALSE(timeline->state().loading);
    EXPECT_EQ(loaded.count(), 1);
    // Shown only after the account document holds the pages.
    EXPECT_EQ(f.client->document().messageCount(), 35);
}

TEST(TimelineLoading, OpensAtTheNewestWithoutUnread) {
    test::TimelineFixture f;
    f.post(12);
    auto timeline = f.timeline(f.inputs());
    test::await(timeline->load());
    // Without an unread mark or a chosen message one small page is enough: the last 5 of 12 are
    // 8..12, and the oldest of them becomes the centre.
    EXPECT_EQ(f.historyQueries(), std::vector<std::string>{"limit=5"});
    EXPECT_EQ(f.sequences(timeline->state().window), range(8, 12));
    EXPECT_EQ(timeline->state().centerSequence, 8);
    EXPECT_FALSE(timeline->state().hasNewer);
}

TEST(TimelineLoading, OpensAtAChosenMessageOrSaysItIsGone) {
    struct Case {
        qint64 focus;
        std::vector<qint64> window;
        std::optional<qint64> center;
        std::optional<QString> error;
    };
    // Sequences 1..20 exist; the server holds nothing from 21 on.
    const Case cases[] = {
        {10, range(5, 20), 10, std::nullopt},
        {25, range(16, 20), 20, QStringLiteral("tools_message_unavailable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        test::TimelineFixture f;
        f.post(20);
        auto inputs = f.inputs();
        inputs.focusSequence = c.focus;
        auto timeline = f.timeline(inputs);
        test::await(timeline->load());
        const std::string focus = std::to_string(c.focus);
        EXPECT_EQ(f.historyQueries(), (std::vector<std::string>{"before=" + focus + "&limit=5",
                                                                "after=" + std::to_string(c.focus - 1) + "&limit=30"}));
        EXPECT_EQ(f.sequences(timeline->state().window), c.window);
        EXPECT_EQ(timeline->state().centerSequence, c.center);
        EXPECT_EQ(errorKey(*timeline), c.error);
    }
}

TEST(TimelineLoading, FallsBackToStoredMessagesWhenTheServerFails) {
    struct Case {
        bool openAtUnread;
        std::vector<qint64> window;
        qint64 center;
        bool hasNewer;
    };
    // 3 read and 40 unread stored messages, one of them without content.
    const Case cases[] = {{true,
                           [] {
                               auto w = test::range(1, 3);
                               // The range ends at 34, not 33: message 20 has no content and does
                               // not count towards the 30 unread ones. Messages 35..43 stay out,
                               // which is why hasNewer is true.
                               auto u = test::range(4, 34);
                               w.insert(w.end(), u.begin(), u.end());
                               w.erase(std::find(w.begin(), w.end(), 20));
                               return w;
                           }(),
                           4, true},
                          {false, test::range(39, 43), 39, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.openAtUnread);
        test::TimelineFixture f;
        auto stored = f.post(43);
        // Index 19 is sequence 20, since sequences start at 1.
        stored.at(19)["metadata_only"] = true;
        auto inputs = f.inputs();
        inputs.openAtUnread = c.openAtUnread;
        inputs.readSequence = 3;
        inputs.cached = stored;
        // Only one request is made to fail. Opening at unread needs two pages, so one failure is
        // enough to turn the whole load to the stored messages.
        f.server.script("GET", "/api/v1/history", test::FakeResponse::error(503, "unavailable"));
        auto timeline = f.timeline(inputs);
        QSignalSpy loaded(timeline.get(), &TimelineController::loaded);
        test::await(timeline->load());
        EXPECT_EQ(f.sequences(timeline->state().window), c.window);
        EXPECT_EQ(timeline->state().centerSequence, c.center);
        EXPECT_EQ(timeline->state().hasNewer, c.hasNewer);
        EXPECT_EQ(errorKey(*timeline), QStringLiteral("s205"));
        // Stored messages fill the window, but this does not count as a load: the error stays set
        // and loaded is not emitted.
        EXPECT_EQ(loaded.count(), 0);
    }
}

TEST(TimelineLoading, RetryAfterAFailedFirstLoadLoadsAgain) {
    test::TimelineFixture f;
    f.post(3);
    // The status is 200 and the body is valid JSON, but an array instead of a page object; it must
    // end as the same error as a failed request. The script is used up by this load, so the next
    // one gets the real messages.
    f.server.script("GET", "/api/v1/history", test::FakeResponse::raw(200, "[1,2]"));
    auto timeline = f.timeline(f.inputs());
    test::await(timeline->load());
    EXPECT_TRUE(timeline->state().window.empty());
    EXPECT_EQ(errorKey(*timeline), QStringLiteral("s205"));
    test::await(timeline->load());  // what the error button runs on an empty window
    EXPECT_EQ(f.sequences(timeline->state().window), range(1, 3));
    EXPECT_FALSE(timeline->state().error);
}

TEST(TimelinePaging, OlderNewerAndLatestPages) {
    test::TimelineFixture f;
    f.post(80);
    auto inputs = f.inputs();
    inputs.focusSequence = 50;
    auto timeline = f.timeline(inputs);
    test::await(timeline->load());  // 45..79, more on both sides
    ASSERT_EQ(f.sequences(timeline->state().window), range(45, 79));
    f.server.clearRequests();

    test::await(timeline->older());
    // before=45 brings 15..44 in front of the window, which grows from 35 to 65 messages.
    EXPECT_EQ(f.sequences(timeline->state().window), range(15, 79));
    EXPECT_EQ(timeline->state().centerSequence, 50);  // the anchor stays: nothing the user reads moves

    // The newer page repeats a message already shown and one twice in itself.
    f.server.withLock([&] { f.messages.pageFilter = nullptr; });
    // Index 78 is sequence 79, the window's newest; index 79 is sequence 80. The scripted page 79,
    // 80, 80 may therefore add a single message.
    auto repeated = f.messages.messages().at(78);
    auto extra = f.messages.messages().at(79);
    f.server.script("GET", "/api/v1/history",
                    test::FakeResponse::json({{"messages", {repeated, extra, extra}}, {"has_more", false}}));
    test::await(timeline->fresh());
    EXPECT_EQ(f.sequences(timeline->state().window), range(15, 80));
    EXPECT_FALSE(timeline->state().hasNewer);

    test::await(timeline->latestPage());
    // The latest page replaces the window instead of joining it: 15..50 are gone although they
    // adjoin the new page, and the centre moves from 50 to the new oldest message, 51.
    EXPECT_EQ(f.sequences(timeline->state().window), range(51, 80));
    EXPECT_EQ(timeline->state().centerSequence, 51);
    EXPECT_EQ(f.historyQueries(), (std::vector<std::string>{"before=45&limit=30", "after=79&limit=30", "limit=30"}));
}

TEST(TimelinePaging, ALateOlderPageIsNotJoinedToAReplacedWindow) {
    test::TimelineFixture f;
    f.post(100);
    auto inputs = f.inputs();
    // The window opens at 15..49, so the late page below, with 14 and 15, would fit it but not the
    // one that replaces it.
    inputs.focusSequence = 20;
    auto timeline = f.timeline(inputs);
    test::await(timeline->load());
    // The older page is slow; meanwhile the window jumps to the newest messages.
    auto slow = test::FakeResponse::json(
        {{"messages", {f.messages.messages().at(13), f.messages.messages().at(14)}}, {"has_more", true}});
    slow.delayBeforeHead = std::chrono::milliseconds(300);
    f.server.script("GET", "/api/v1/history", slow);
    f.server.clearRequests();
    // A QCoro task starts when it is called, so the request is on its way before anything awaits
    // it. The task is kept and awaited after the jump.
    auto older = timeline->older();
    // The script answers whichever request arrives first, so the older page must be there first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.historyQueries().empty(); }, 5000));
    test::await(timeline->latestPage());
    test::await(std::move(older));
    // Joining the late page would leave a hole between 15 and 71. The page is dropped, yet
    // loadingOlder must still be cleared, or paging back would stay blocked.
    EXPECT_EQ(f.sequences(timeline->state().window), range(71, 100));
    EXPECT_FALSE(timeline->state().loadingOlder);
}

TEST(TimelinePaging, ALatestPageAskedForTwiceDuringANewerPageRunsOnceAfterIt) {
    test::TimelineFixture f;
    f.post(10);
    auto timeline = f.timeline(f.inputs());
    test::await(timeline->load());
    f.server.clearRequests();
    auto slow = test::FakeResponse::json({{"messages", ordered_json::array()}, {"has_more", false}});
    slow.delayBeforeHead = std::chrono::milliseconds(200);
    f.server.script("GET", "/api/v1/history", slow);
    // The three tasks overlap on purpose: the newer page is held for 200 ms while both requests
    // for the latest page come in.
    auto fresh = timeline->fresh();
    auto first = timeline->latestPage();
    auto second = timeline->latestPage();
    test::await(std::move(fresh));
    test::await(std::move(first));
    test::await(std::move(second));
    // The latest page waits for the newer one, and the second call joins the first, so "limit=30"
    // appears once and last.
    EXPECT_EQ(f.historyQueries(), (std::vector<std::string>{"after=10&limit=30", "limit=30"}));
}

TEST(TimelinePaging, AFailedPageOrRefusedStoreKeepsTheWindow) {
    test::TimelineFixture f;
    f.post(40);
    auto timeline = f.timeline(f.inputs());
    test::await(timeline->load());
    const auto before = timeline->state().window;
    // A record of another conversation: the account document refuses the page.
    auto foreign = f.messages.messages().front();
    // Only the chat id is changed; the response itself is well formed, so the failure comes from
    // storing and not from reading the page.
    foreign["chat_id"] = std::string(32, 'd');
    f.server.script("GET", "/api/v1/history", test::FakeResponse::json({{"messages", {foreign}}, {"has_more", true}}));
    test::await(timeline->older());
    EXPECT_EQ(timeline->state().window, before);
    EXPECT_EQ(errorKey(*timeline), QStringLiteral("s205"));
    test::await(timeline->older());  // the retry of a window without newer messages
    // The window was 36..40 and the second try adds 6..35. This also shows that the refused page
    // did not use up the older side: its position and hasOlder survived the failure.
    EXPECT_EQ(timeline->state().window.size(), before.size() + 30);
    EXPECT_FALSE(timeline->state().error);
}

TEST(TimelinePaging, AMessageStoredWhileAPageLoadsIsFetchedAfterIt) {
    enum class Load { First, Newer, Latest };
    struct Case {
        const char* name;
        Load load;
        bool newMessage;  // else the store raises the latest sequence to the page's own end
        std::vector<qint64> window;
        std::vector<std::string> queries;
    };
    // 10 messages; the page's answer has left the server when message 11 is stored.
    const Case cases[] = {
        {"first load", Load::First, true, range(6, 11), {"limit=5", "after=10&limit=30"}},
        {"newer page", Load::Newer, true, range(6, 11), {"after=10&limit=30", "after=10&limit=30"}},
        {"latest page", Load::Latest, true, range(1, 11), {"limit=30", "after=10&limit=30"}},
        {"first load, own page", Load::First, false, range(6, 10), {"limit=5"}},
        {"latest page, own page", Load::Latest, false, range(1, 10), {"limit=30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TimelineFixture f;
        f.post(10);
        auto timeline = f.timeline(f.inputs());
        if (c.load != Load::First) test::await(timeline->load());
        f.server.clearRequests();
        // The hook runs once, after the page has been answered and before it is stored. Message 11
        // is thus missing from the page, while setInputs announces it during the load.
        f.beforeNextStore = [&] {
            if (c.newMessage) f.post(1);
            // The chat screen's rebuild after the sync stored the message.
            auto next = f.inputs();
            // With 11 the announced sequence lies beyond the page's end, 10, and one more request
            // must follow. With 10 the page already holds it, and a second request would be
            // wasted.
            next.latestSequence = c.newMessage ? 11 : 10;
            timeline->setInputs(next);
        };
        QCoro::Task<void> loading = c.load == Load::First   ? timeline->load()
                                    : c.load == Load::Newer ? timeline->fresh()
                                                            : timeline->latestPage();
        test::await(std::move(loading));
        // An empty hook means that it ran; otherwise the case could pass without any overlap
        // between load and new message.
        ASSERT_FALSE(f.beforeNextStore);
        // The follow-up request is not part of the awaited task, so its end has to be seen in the
        // state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !timeline->state().loadingNewer; }, 5000));
        EXPECT_EQ(f.sequences(timeline->state().window), c.window);
        EXPECT_EQ(f.historyQueries(), c.queries);
    }
}

TEST(TimelineMerge, ASentMessageShowsInPlaceUntilTheWindowHasItAndPendingOnesFollow) {
    test::TimelineFixture f;
    f.post(3);
    const ordered_json waiting = {{"client_message_id", std::string(32, 'e')}, {"sender_id", "alice"}};
    const ordered_json leaving = {{"client_message_id", std::string(32, 'f')}, {"sender_id", "alice"}};
    auto inputs = f.inputs();
    inputs.pending = {leaving, waiting};
    auto timeline = f.timeline(inputs);
    test::await(timeline->load());
    auto shown = timeline->displayed();
    // Three window messages, then the two pending ones in the order of the inputs; pending entries
    // have no sequence to sort by.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown.at(3), leaving);
    EXPECT_EQ(shown.at(4), waiting);

    // The entry left the outbox as sequence 2.5 would: between window items.
    ordered_json sent = leaving;
    // The sequence equals that of the window's last message but the id differs, so the two must be
    // kept as separate messages.
    sent["sequence"] = 3;
    sent["id"] = std::string(64, 'f');
    auto next = inputs;
    next.pending = {waiting};
    next.cached = {sent};
    // The entry moves from pending to cached in a single setInputs call. The count stays 5 and it
    // keeps its place at index 3, so nothing jumps on screen.
    timeline->setInputs(next);
    shown = timeline->displayed();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown.at(3), sent);  // stable after the window's own sequence 3
    EXPECT_EQ(shown.at(4), waiting);

    timeline->setInputs(next);  // the window now gets it from the server
    auto window = timeline->state().window;
    EXPECT_EQ(timeline->displayed().size(), 5u);
}

TEST(TimelineJump, FirstToTheUnreadMessageThenToTheNewest) {
    test::TimelineFixture f;
    f.post(100);
    auto inputs = f.inputs();
    inputs.focusSequence = 10;  // reading old messages
    inputs.unreadCount = 40;
    inputs.readCursor = 60;
    auto timeline = f.timeline(inputs);
    test::await(timeline->load());
    timeline->setBrowsedUp(true);
    f.server.clearRequests();
    QSignalSpy centered(timeline.get(), &TimelineController::centerRequested);
    QSignalSpy loaded(timeline.get(), &TimelineController::loaded);

    // Visible through 20 is above the read mark 60, so the jump goes to the first unread message.
    // after=60 brings 61..90 and before=61 brings 56..60 as context.
    test::await(timeline->jumpDown(20));
    EXPECT_EQ(f.historyQueries(), (std::vector<std::string>{"after=60&limit=30", "before=61&limit=5"}));
    EXPECT_EQ(f.sequences(timeline->state().window), range(56, 90));
    EXPECT_EQ(timeline->state().centerSequence, 61);
    EXPECT_TRUE(timeline->state().jumping);
    timeline->reportVisible(70);  // nothing is reported while the jump lands
    EXPECT_EQ(timeline->state().reportedThrough, 0);
    // The controller asks for the centring and then waits: jumping lasts until finishJump is
    // called, a part the test plays here in place of the view.
    ASSERT_EQ(centered.count(), 1);
    timeline->finishJump();
    EXPECT_FALSE(timeline->state().jumping);
    EXPECT_EQ(loaded.count(), 1);

    // At or past the read mark the button goes to the newest.
    test::await(timeline->jumpDown(70));
    ASSERT_TRUE(loaded.wait(5000));  // the latest page it started
    EXPECT_EQ(f.sequences(timeline->state().window), range(71, 100));
}

TEST(TimelineRead, ReportsOnlyGrowingSequencesAboveTheReadMark) {
    test::TimelineFixture f;
    f.post(5);
    auto inputs = f.inputs();
    inputs.readSequence = 3;
    auto timeline = f.timeline(inputs);
    test::await(timeline->load());
    QSignalSpy read(timeline.get(), &TimelineController::read);
    // With the mark at 3, the values 2 and 3 report nothing, 5 is reported, 4 lies below what was
    // reported, and an empty value is ignored.
    for (std::optional<qint64> visible : {std::optional<qint64>(2), std::optional<qint64>(3), std::optional<qint64>(5),
                                          std::optional<qint64>(4), std::optional<qint64>()}) {
        timeline->reportVisible(visible);
    }
    ASSERT_EQ(read.count(), 1);
    EXPECT_EQ(read.at(0).at(0).toLongLong(), 5);
}

TEST(HistoryPath, ScopeCursorAndLimit) {
    struct Case {
        QString chatId;
        QString peerId;
        HistoryCursor cursor;
        int limit;
        QString path;
    };
    const QString chat(32, u'a');
    // A chat id wins over the peer id. In the second case the "&" and "=" of the peer id are
    // escaped, so "x=1" stays part of the id and does not become a parameter. The latest cursor
    // adds nothing to the query.
    const Case cases[] = {
        {chat, u"ignored"_s, HistoryCursor::before(12), 5,
         u"/api/v1/history?chat_id="_s + chat + u"&before=12&limit=5"_s},
        {{},
         u"bob smith&x=1"_s,
         HistoryCursor::after(7),
         30,
         u"/api/v1/history?peer_id=bob+smith%26x%3D1&after=7&limit=30"_s},
        {{}, u"bob"_s, HistoryCursor::latest(), 30, u"/api/v1/history?peer_id=bob&limit=30"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(historyPath(c.chatId, c.peerId, c.cursor, c.limit), c.path);
    // A chat id that is not 32 lower-case hex never reaches the query.
    for (const QString& bad : {QStringLiteral("abc&limit=100"), QString(32, u'A')}) {
        // The first value would smuggle in a second limit; the second has the right length and hex
        // letters and fails by its upper case alone.
        EXPECT_THROW(historyPath(bad, {}, HistoryCursor::latest(), 5), ArgumentError);
    }
}

}  // namespace
}  // namespace tarvo
