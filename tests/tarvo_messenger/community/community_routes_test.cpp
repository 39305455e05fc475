/*
 * Tests how the chat screen and the community pages hand over to each other on one navigator,
 * using real widgets and the fake server. A chat action puts a community page on top, the test
 * acts on that page, and closing it must bring the chat screen back with the right chat open or
 * the list showing. Page changes and loads finish asynchronously, so each step waits for its
 * condition before the next one relies on it.
 */
#include "tarvo_messenger/community/community_routes.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/chat/chat_actions.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/community/community_catalog_controller.h"
#include "tarvo_messenger/community/community_info_controller.h"
#include "tarvo_messenger/community_screens.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_server.h"
#include "tests/tarvo_messenger/chat/chat_fixture.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo::test {
namespace {

// Upper limit for each wait in milliseconds; a wait ends as soon as its condition holds.
constexpr int kRouteWaitMs = 10000;
const std::string kRouteCommunity(32, '7');

// The chat screen of "alice" as the window's first page, its community
// intents answered by pages on the same navigator.
struct CommunityRoutes : ::testing::Test {
    CommunityRoutes() {
        server.withLock([&] {
            chats.addCommunity(kRouteCommunity, "channel", {{"olga", "owner"}, {"alice", "member"}});
            chats.setFields(kRouteCommunity, {{"title", "News"}, {"visibility", "public"}});
        });
        const std::string token = server.addSignedInUser("alice");
        ChatScreenServices services;
        // The page factories must be in services before the chat screen is constructed with it.
        addCommunityPages(services.pages, &navigator);
        screen = new ChatScreen(signedInAccount(server.origin(), u"alice"_s, QString::fromStdString(token)), services);
        navigator.resetTo(screen);
        navigator.resize(900, 700);
        navigator.show();
    }
    // Waits until the navigator's current page is of the given type. The cast gives null for other
    // pages, so the assignment inside the condition doubles as the test. After a timeout a failure
    // is recorded and null returned, so callers assert on the result before using it.
    template <typename Page>
    Page* waitForPage() {
        Page* page = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (page = qobject_cast<Page*>(navigator.current())); }, kRouteWaitMs));
        return page;
    }

    FakeTarvoServer server;
    FakeChats& chats = server.chats();
    // Declared after server, so it is destroyed first, while the server its pages talk to still
    // exists.
    Navigator navigator;
    ChatScreen* screen = nullptr;
};

TEST_F(CommunityRoutes, TheCataloguesChoiceOpensInTheChatScreen) {
    screen->chatActions().communities();
    auto* catalog = waitForPage<CommunityCatalogScreen>();
    ASSERT_TRUE(catalog);
    auto* list = catalog->findChild<QListWidget*>(u"communities"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 1; }, kRouteWaitMs));
    // visualItemRect() is in viewport coordinates, so the click must go to the viewport and not to
    // the list widget.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator.current() == screen; }, kRouteWaitMs));
    // Returning to the screen and opening the chosen chat are waited for separately, since the
    // page may be back before the chat has opened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->controller().state().showingList; }, kRouteWaitMs));
    EXPECT_EQ(screen->controller().state().openKey, u'@' + QString::fromStdString(kRouteCommunity));
}

TEST_F(CommunityRoutes, LeavingOnTheInfoPageReturnsToTheList) {
    const QString key = u'@' + QString::fromStdString(kRouteCommunity);
    // Fetches alice's chats first, so that openChat() is given the key of a chat the directory has
    // been told about.
    await(screen->controller().directory().fetchChats());
    screen->controller().openChat(key);
    screen->chatActions().communityInfo(key);
    auto* info = waitForPage<CommunityInfoScreen>();
    ASSERT_TRUE(info);
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->controller().state().loaded; }, kRouteWaitMs));
    // Calls the controller directly, which bypasses the page's confirmation dialog. The info
    // pointer is not used afterwards, because leaving closes that page.
    await(info->controller().leave());
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator.current() == screen; }, kRouteWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->controller().state().showingList; }, kRouteWaitMs));
    EXPECT_FALSE(screen->controller().directory().subscribed(key));
}

}  // namespace
}  // namespace tarvo::test
