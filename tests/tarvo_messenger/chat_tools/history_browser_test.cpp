/*
 * Runs the history search against a fake server, both through HistoryBrowserController directly
 * and through the HistoryBrowser page on top of it. alice's messages go into the server, the
 * controller fetches them page by page, and the tests read its state, its hits and the requests
 * the server recorded. The work is asynchronous, so a test starts a search and then spins the
 * event loop until the state says the step is over. Scripted answers put a failure or a delay in
 * front of the stored history.
 */
#include "tarvo_messenger/chat_tools/history_browser.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/chat_tools/history_browser_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_history_service.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

namespace tarvo {
namespace {

// A cloud chat beside the fixture's sealed one.
const QString kHistoryCloudChat = u"fedcba9876543210fedcba9876543210"_s;

// bob searches his history with alice: a sealed chat and a cloud chat.
class HistoryBrowserTest : public test::DhFixture {
protected:
    // The cloud chat has to exist in two places: in the server's store, which answers the history
    // requests, and as a record on both accounts. The directory is built over bob's client, so
    // searches that use it run from his side.
    HistoryBrowserTest() {
        server.withLock([this] { server.chats().addDirect(kHistoryCloudChat.toStdString(), "alice", "bob"); });
        pairUp(true);
        const json record{{"id", kHistoryCloudChat.toStdString()},
                          {"type", "direct"},
                          {"mode", "cloud"},
                          {"creator_id", "alice"},
                          {"peer_id", "bob"}};
        alice.setChatRecord(kHistoryCloudChat, record);
        bob.setChatRecord(kHistoryCloudChat, record);
        directory = std::make_unique<DirectoryController>(*bob.client, *bob.transport);
    }

    // alice writes text into the cloud chat, straight into the server's store.
    void cloudText(const std::string& text) {
        // The body travels as base64 with an empty list of transforms, so the text is encoded but
        // not sealed.
        const QByteArray body = QByteArray::fromStdString(text).toBase64();
        server.withLock([&] {
            messages->send("alice", {{"sender_id", "alice"},
                                     {"recipient_id", "bob"},
                                     {"chat_id", kHistoryCloudChat.toStdString()},
                                     {"client_message_id", nextClientId()},
                                     {"content",
                                      {{"version", 1},
                                       {"content_type", "text/plain; charset=utf-8"},
                                       {"body", body.toStdString()},
                                       {"transforms", json::array()}}}});
        });
    }
    std::string nextClientId() {
        // Pads a running number to 32 characters: the first id is 31 zeros and a 1. An int has at
        // most ten digits, so the subtraction cannot wrap, and each call within a test gives a new
        // id.
        const std::string number = std::to_string(++clientIds);
        return std::string(32 - number.size(), '0') + number;
    }
    std::unique_ptr<HistoryBrowserController> browser(std::optional<ChatEntry> chat, bool media) {
        return std::make_unique<HistoryBrowserController>(*directory, *bob.transport, *bob.dh, std::move(chat), media);
    }
    // Waits until the browser's step is over.
    static bool settled(HistoryBrowserController& controller) {
        // A controller that has not started scanning runs into the 10 second limit and gives
        // false. A true result says only that a step ended, not that the history is exhausted or
        // that the step went well; hasMore and errorKey tell that.
        return QTest::qWaitFor([&] { return controller.state().scanning && !controller.state().busy; }, 10000);
    }
    static QStringList hitTexts(const HistoryBrowserController& controller) {
        QStringList out;
        for (const HistoryHit& hit : controller.hits()) out << hit.text;
        return out;
    }
    // Counts the requests of all controllers since the last clearRequests, so a test with a second
    // controller clears first.
    std::size_t historyRequests() const { return server.requestsTo("/api/v1/history").size(); }

    std::unique_ptr<DirectoryController> directory;
    int clientIds = 0;
};

TEST_F(HistoryBrowserTest, FindsSealedAndPlainTextsInEveryChatIgnoringCase) {
    alice.send(u"bob"_s, u"Meet at the Harbour at five"_s, test::kDhChat);
    cloudText("harbour lights");
    cloudText("nothing to see");
    test::await(bob.client->synchronize());

    auto controller = browser(std::nullopt, false);
    // The spaces and capitals are there to be ignored: this has to find the same texts as a plain
    // harbour.
    controller->search(u"  HARBOUR "_s);
    ASSERT_TRUE(settled(*controller));
    EXPECT_EQ(controller->state().errorKey, std::nullopt);
    // The order of hits from different chats is not under test here, so they are sorted first.
    // QString compares by code unit, which puts the capital M before the small h.
    QStringList found = hitTexts(*controller);
    found.sort();
    EXPECT_EQ(found, (QStringList{u"Meet at the Harbour at five"_s, u"harbour lights"_s}));
    // One sealed and two cloud messages: the text that does not match counts as scanned too.
    EXPECT_EQ(controller->state().scanned, 3);
    EXPECT_EQ(controller->state().failed, 0);
    EXPECT_FALSE(controller->state().hasMore);
    // The row's second line: the chat (untitled: its peer's name) and the sender.
    for (const HistoryHit& hit : controller->hits()) {
        EXPECT_EQ(controller->source(hit), directory->name(hit.chat.peer) + u" · alice"_s);
    }
    // Every page asks for 50 by chat id.
    for (const auto& request : server.requestsTo("/api/v1/history")) {
        EXPECT_EQ(request.query("limit"), std::optional<std::string>("50"));
        EXPECT_TRUE(request.query("chat_id").has_value());
    }

    // Searched in the cloud chat alone, the sealed chat is never asked.
    server.clearRequests();
    auto single = browser(directory->entry(u"@"_s + kHistoryCloudChat), false);
    single->search(u"LIGHTS"_s);
    ASSERT_TRUE(settled(*single));
    EXPECT_EQ(hitTexts(*single), QStringList{u"harbour lights"_s});
    // The hit found above proves that at least one request was made, so this loop cannot pass just
    // by being empty.
    for (const auto& request : server.requestsTo("/api/v1/history")) {
        EXPECT_EQ(request.query("chat_id"), std::optional<std::string>(kHistoryCloudChat.toStdString()));
    }
}

TEST_F(HistoryBrowserTest, StepsAskAtMostThreePagesAndTheUserAsksForMore) {
    // 170 messages make pages of 50, 50, 50 and 20, which is one page more than a step may ask
    // for.
    for (int i = 0; i < 170; ++i) cloudText("line " + std::to_string(i));
    auto controller = browser(directory->entry(u"@"_s + kHistoryCloudChat), false);
    controller->search(u"line"_s);
    ASSERT_TRUE(settled(*controller));
    EXPECT_EQ(historyRequests(), 3u);
    EXPECT_EQ(controller->state().hitCount, 150);
    EXPECT_TRUE(controller->state().hasMore);
    EXPECT_EQ(controller->hits().first().text, u"line 169"_s);
    // The scope, then the limit, then the cursor: each page ends below the
    // lowest sequence of the one before.
    const std::string scope = "/api/v1/history?chat_id=" + kHistoryCloudChat.toStdString() + "&limit=50";
    std::vector<std::string> targets;
    for (const auto& request : server.requestsTo("/api/v1/history")) targets.push_back(request.target);
    // Every message matches, so a position among the hits is also a position in the history. Hits
    // 49 and 99 are the oldest messages of the first and second page, and their sequences are the
    // cursors expected in the requests that follow.
    EXPECT_EQ(targets, (std::vector<std::string>{
                           scope,
                           scope + "&before=" + std::to_string(controller->hits().at(49).sequence()),
                           scope + "&before=" + std::to_string(controller->hits().at(99).sequence()),
                       }));

    controller->more();
    // settled may still hold from the step before, and it says nothing about the end of the
    // history. Waiting for hasMore to drop makes sure that the last page of 20 has been taken in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->state().hasMore && !controller->state().busy; }, 10000));
    EXPECT_EQ(historyRequests(), 4u);
    EXPECT_EQ(controller->state().hitCount, 170);
    EXPECT_EQ(controller->state().scanned, 170);
}

TEST_F(HistoryBrowserTest, MediaModeListsOnlyTextsWithWebLinksAtOnce) {
    cloudText("see https://example.org/page");
    cloudText("no link here");
    cloudText("HTTP://EXAMPLE.ORG");
    auto controller = browser(directory->entry(u"@"_s + kHistoryCloudChat), true);
    // Media mode needs no query, so begin starts the scan by itself. The link check ignores case,
    // and the newer message comes first.
    controller->begin();
    ASSERT_TRUE(settled(*controller));
    EXPECT_EQ(hitTexts(*controller), (QStringList{u"HTTP://EXAMPLE.ORG"_s, u"see https://example.org/page"_s}));
}

TEST_F(HistoryBrowserTest, AFailedPageShowsTheErrorAndKeepsTheHits) {
    cloudText("one");
    // The scripted error answers one request; the next one gets the stored history again, which is
    // what lets more succeed below.
    server.script("GET", "/api/v1/history", test::FakeResponse::error(500, "boom"));
    auto controller = browser(directory->entry(u"@"_s + kHistoryCloudChat), false);
    controller->search({});
    ASSERT_TRUE(settled(*controller));
    EXPECT_EQ(controller->state().errorKey, std::optional<QString>(u"tools_history_error"_s));
    // The failed page is still outstanding, so hasMore has to stay true or the user could not ask
    // for it again.
    EXPECT_TRUE(controller->state().hasMore);
    controller->more();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->state().hasMore && !controller->state().busy; }, 10000));
    EXPECT_EQ(controller->state().errorKey, std::nullopt);
    EXPECT_EQ(hitTexts(*controller), QStringList{u"one"_s});
}

TEST_F(HistoryBrowserTest, ANewSearchOrClosingStopsTheOldScan) {
    for (int i = 0; i < 120; ++i) cloudText("word " + std::to_string(i));
    test::FakeResponse slow = test::FakeResponse::json(json{{"messages", json::array()}, {"has_more", false}});
    // The delay keeps the first request open long enough for the second search to overtake it.
    slow.delayBeforeHead = std::chrono::milliseconds(300);
    server.script("GET", "/api/v1/history", slow);
    auto controller = browser(directory->entry(u"@"_s + kHistoryCloudChat), false);
    controller->search(u"word"_s);
    // The request must have reached the server before the next search starts. Otherwise the slow
    // scripted answer could go to the new search instead of the old one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return historyRequests() == 1; }, 5000));
    // The slow first page belongs to a search that is replaced; only the new one's results show.
    controller->search(u"word 1"_s);
    ASSERT_TRUE(settled(*controller));
    // Two searches on one controller give generation 2.
    EXPECT_EQ(controller->state().generation, 2);
    EXPECT_FALSE(hitTexts(*controller).isEmpty());
    // The query matches as a substring, so word 1, word 10 to 19 and word 100 to 119 belong to the
    // new search. A leftover of the old one, such as word 57, would fail here.
    for (const QString& text : hitTexts(*controller)) EXPECT_TRUE(text.startsWith(u"word 1"_s)) << text.toStdString();

    // Closing while a step waits: the step ends without asking further pages.
    server.clearRequests();
    server.script("GET", "/api/v1/history", slow);
    auto closing = browser(directory->entry(u"@"_s + kHistoryCloudChat), false);
    closing->search(u"word"_s);
    closing->close();
    // 600 ms outlasts the 300 ms delay, so the answer has had time to come in before the checks
    // and must have changed nothing.
    QTest::qWait(600);
    EXPECT_EQ(historyRequests(), 1u);
    EXPECT_TRUE(closing->hits().isEmpty());
    EXPECT_TRUE(closing->state().busy);  // a closed page is not redrawn
}

TEST_F(HistoryBrowserTest, ThePageShowsHitsAndClosesWithTheChosenOne) {
    cloudText("alpha");
    cloudText("beta");
    HistoryBrowser page(*directory, *bob.transport, *bob.dh, std::nullopt, false);
    page.resize(400, 600);
    // isVisible is false for every child of a window that is not shown, so the visibility checks
    // below mean something only after this call.
    page.show();
    EXPECT_EQ(page.findChild<QLabel*>(u"title"_s)->text(), l10n::tr("tools_search"));
    EXPECT_FALSE(page.findChild<QLabel*>(u"scanned"_s)->isVisible());
    EXPECT_FALSE(page.findChild<QLabel*>(u"noResults"_s)->isVisible());

    auto* query = page.findChild<QLineEdit*>(u"query"_s);
    QTest::keyClicks(query, u"zzz"_s);
    QTest::keyClick(query, Qt::Key_Return);
    ASSERT_TRUE(settled(page.controller()));
    EXPECT_TRUE(page.findChild<QLabel*>(u"noResults"_s)->isVisible());
    // The two numbers are the scanned and the failed messages: alpha and beta were both read,
    // although neither matches zzz.
    EXPECT_EQ(page.findChild<QLabel*>(u"scanned"_s)->text(), l10n::tr("tools_scanned", {u"2"_s, u"0"_s}));
    EXPECT_FALSE(page.findChild<QPushButton*>(u"more"_s)->isVisible());

    // Without this the new keys would be added to the old query and search for zzzBETA.
    query->clear();
    QTest::keyClicks(query, u"BETA"_s);
    page.findChild<QPushButton*>(u"search"_s)->click();
    // The first search left the page settled with no hits, so settled alone could return at once
    // on the old result. The hit count tells the two searches apart.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.controller().state().hitCount == 1 && !page.controller().state().busy; }, 10000));
    EXPECT_FALSE(page.findChild<QLabel*>(u"noResults"_s)->isVisible());
    auto* list = page.findChild<QListView*>(u"hits"_s);
    ASSERT_EQ(list->model()->rowCount(), 1);

    std::vector<HistoryHit> chosen;
    QObject::connect(&page, &HistoryBrowser::hitChosen, [&](const HistoryHit& hit) { chosen.push_back(hit); });
    QSignalSpy closed(&page, &HistoryBrowser::closeRequested);
    // visualRect gives viewport coordinates, and an item view gets its mouse events through its
    // viewport, so the click goes there and not to the list itself.
    const QRect row = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    // This has to stop the test on a mismatch, because front on an empty vector is undefined.
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(chosen.front().text, u"beta"_s);
    EXPECT_EQ(chosen.front().chat.key(), u"@"_s + kHistoryCloudChat);
}

// On a full HD window the search keeps its column within 840 px, centred,
// under a bar that spans the window; a narrow window gives the column all of it.
TEST_F(HistoryBrowserTest, TheColumnStaysCentredWithinThePageWidthOnAWideWindow) {
    for (const int width : {1920, 480}) {
        SCOPED_TRACE(width);
        HistoryBrowser page(*directory, *bob.transport, *bob.dh, std::nullopt, false);
        page.resize(width, 900);
        page.show();
        auto* column = page.findChild<QWidget*>(QString::fromLatin1(kPageColumnName));
        ASSERT_TRUE(column);
        // At 1920 the column is 840 wide and starts at x 540; at 480 it takes the full width and
        // starts at 0. Only x and width are really checked, as y and height are read from the
        // column itself.
        const int expected = std::min(width, kPageMaxWidth);
        EXPECT_EQ(column->geometry(), QRect((width - expected) / 2, column->y(), expected, column->height()));
        EXPECT_TRUE(column->isAncestorOf(page.findChild<QLineEdit*>(u"query"_s)));
        EXPECT_EQ(page.findChild<QWidget*>(u"historyBar"_s)->width(), width);
    }
}

TEST_F(HistoryBrowserTest, WithNoChatsASearchEndsWithNoResultsAtOnce) {
    // A fresh account of carol's has no chats at all.
    test::DhAccount carol(server, u"carol"_s);
    DirectoryController carolDirectory(*carol.client, *carol.transport);
    HistoryBrowserController controller(carolDirectory, *carol.transport, *carol.dh, std::nullopt, false);
    controller.search(u"x"_s);
    // With nothing to ask, the search still has to reach the settled state; if it stayed busy,
    // this would time out.
    ASSERT_TRUE(settled(controller));
    EXPECT_FALSE(controller.state().hasMore);
    EXPECT_EQ(controller.state().hitCount, 0);
    EXPECT_EQ(historyRequests(), 0u);
}

}  // namespace
}  // namespace tarvo
