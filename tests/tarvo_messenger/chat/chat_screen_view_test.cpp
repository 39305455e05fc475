#include "tarvo_messenger/chat/chat_screen.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QSet>
#include <QTest>

#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tests/support/async.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/icon_glyph_scan.h"
#include "tests/tarvo_messenger/chat/chat_fixture.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kCloudChat = u"0123456789abcdef0123456789abcdef"_s;
const QString kDhChat = u"fedcba9876543210fedcba9876543210"_s;

// The chat screen of a signed-in "alice", offscreen, without a desktop host or
// presentation; the loop is not started, so nothing moves unless a test asks.
class ChatScreenViewTest : public ::testing::Test {
protected:
    ChatScreenViewTest() {
        server.addSignedInUser("bob");
        const std::string token = server.addSignedInUser("alice");
        screen = std::make_unique<ChatScreen>(
            signedInAccount(server.origin(), u"alice"_s, QString::fromStdString(token)), ChatScreenServices{});
        screen->resize(1000, 700);
        screen->show();
        // Becoming the active window starts a cycle; let it end so the checks see an idle screen.
        (void)QTest::qWaitForWindowActive(screen.get(), 2000);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !controller().state().refreshing; }, 10000));
    }

    ChatScreenController& controller() { return screen->controller(); }
    QWidget* part(const QString& name) {
        auto* found = screen->findChild<QWidget*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    bool shows(const QString& name) { return part(name)->isVisibleTo(screen.get()); }
    // Resizes the screen so that its body is width wide, and lets the layout run.
    void resizeBody(int width) {
        screen->resize(width, 700);
        QCoreApplication::processEvents();
        ASSERT_EQ(part(u"body"_s)->width(), width);
    }

    FakeTarvoServer server;
    std::unique_ptr<ChatScreen> screen;
};

TEST_F(ChatScreenViewTest, ToolbarActionsFollowTheOpenChat) {
    const QString cloud = await(controller().directory().createChat(kCloudChat, u"bob"_s, u"cloud"_s, QString()));
    const QString dh = await(controller().directory().createChat(kDhChat, u"bob"_s, u"dh"_s, QString()));

    // Object names of the shown actions; everything else in the toolbar is hidden.
    struct Case {
        const char* name;
        QString openKey;  // empty: the list
        QSet<QString> shown;
    };
    const QSet<QString> everywhere = {u"action_tools_search"_s, u"action_s239"_s, u"action_s071"_s, u"action_s092"_s,
                                      u"action_s093"_s};
    const QSet<QString> directChat = {u"action_tools_media"_s, u"action_safety_title"_s, u"action_s084"_s,
                                      u"action_s091"_s};
    const std::vector<Case> cases = {
        {"list", QString(), everywhere + QSet<QString>{u"action_s083"_s, u"action_s085"_s}},
        {"cloud chat", cloud, everywhere + directChat},
        {"dh chat", dh, everywhere + directChat + QSet<QString>{u"action_s087"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.openKey.isEmpty()) {
            controller().showList();
        } else {
            controller().openChat(c.openKey);
        }
        // The window's activation may have started a refresh, which holds the sync action.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().state().refreshing; }, 5000));
        for (const auto& [control, key] : toolbarControls()) {
            QAction* action = screen->action(control);
            ASSERT_TRUE(action);
            EXPECT_EQ(screen->findChild<QAction*>(u"action_"_s + key), action);
            EXPECT_EQ(action->isVisible(), c.shown.contains(action->objectName()))
                << action->objectName().toStdString();
            // Idle, nothing sending or leaving: every shown control is enabled.
            EXPECT_TRUE(!action->isVisible() || action->isEnabled()) << action->objectName().toStdString();
        }
        EXPECT_EQ(shows(u"back"_s), !c.openKey.isEmpty());
        // Every control's icon is an icon, never a text glyph.
        EXPECT_EQ(test::iconGlyphTexts(screen.get()), QStringList());
        for (const auto& [control, key] : toolbarControls()) EXPECT_FALSE(screen->action(control)->icon().isNull());
    }

    // While a cycle runs, the sync action and the banner's retry wait for it.
    QAction* sync = screen->action(ToolbarControl::Sync);
    controller().sync();
    ASSERT_TRUE(controller().state().refreshing);
    EXPECT_FALSE(sync->isEnabled());
    await(controller().refreshOnce());
    EXPECT_TRUE(sync->isEnabled());
    EXPECT_TRUE(screen->action(ToolbarControl::SignOut)->isEnabled());
}

TEST_F(ChatScreenViewTest, BothPanesFromABodyOf850Pixels) {
    const QString cloud = await(controller().directory().createChat(kCloudChat, u"bob"_s, u"cloud"_s, QString()));
    struct Case {
        int width;
        bool chatOpen;
        bool list, divider, column, noChat;
    };
    const std::vector<Case> cases = {
        {849, false, true, false, false, false}, {850, false, true, true, false, true},
        {849, true, false, false, true, false},  {850, true, true, true, true, false},
        {1200, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << (c.chatOpen ? " chat" : " list"));
        if (c.chatOpen) {
            controller().openChat(cloud);
        } else {
            controller().showList();
        }
        resizeBody(c.width);
        EXPECT_EQ(shows(u"listPane"_s), c.list);
        EXPECT_EQ(shows(u"divider"_s), c.divider);
        EXPECT_EQ(shows(u"conversationColumn"_s), c.column);
        EXPECT_EQ(shows(u"noChat"_s), c.noChat);
        if (c.list && c.column) {
            EXPECT_EQ(part(u"listPane"_s)->width(), kListPaneWidth);
        }
    }
}

}  // namespace
}  // namespace tarvo::test
