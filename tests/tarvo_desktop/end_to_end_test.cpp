// The whole program in this process, offscreen, against the fake server: the
// real start-up, sign-in screen, chat screen and main loop, then sign-out.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "tarvo_desktop/application.h"
#include "tarvo_desktop/development_server.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/connect/connect_screen.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/session/session_store.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tarvo_messenger/tarvo_app.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/test_tls.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

constexpr int kWaitMs = 10000;

class EndToEndTest : public ::testing::Test {
protected:
    EndToEndTest() {
        server.withLock([&] {
            server.accounts().addUser("alice", "correct horse battery");
            server.accounts().addUser("bob", "battery staple horse");
        });
    }

    // The program pointed at the fake server the way a development run is.
    ApplicationEnvironment environment() {
        const QString caPath = m_dir.filePath(u"ca.pem"_s);
        QFile ca(caPath);
        EXPECT_TRUE(ca.open(QIODevice::WriteOnly));
        ca.write(test::testCertificateAuthorityPem());
        ca.close();
        ApplicationEnvironment env;
        env.supportFolder = m_dir.filePath(u"support"_s);
        env.secureStore = &store;
        env.useTray = false;
        env.signIn = programSignIn;
        env.variables = QProcessEnvironment();
        env.variables.insert(QString(kDevServerVariable), server.origin());
        env.variables.insert(QString(kDevCaVariable), caPath);
        return env;
    }

    template <typename T>
    T* child(QWidget& parent, const QString& name) {
        auto* found = parent.findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }

    std::optional<SavedSession> savedLogin() { return test::await(defaultSessionStore(store)->read()); }

    test::FakeTarvoServer server;
    test::FakeMessageService* messages = &server.messages();
    MemorySecureStore store;
    QTemporaryDir m_dir;
};

TEST_F(EndToEndTest, SignsInRunsTheLoopSeesAMessageFromAnotherAccountAndSignsOut) {
    auto app = test::await(startApplication(environment()));
    ASSERT_TRUE(app);
    Navigator& navigator = app->root().navigator();

    // Sign in through the form, as a user would.
    auto* connect = qobject_cast<ConnectScreen*>(navigator.current());
    ASSERT_TRUE(connect);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connect->controller().state().busy; }, kWaitMs));
    EXPECT_EQ(child<QLineEdit>(*connect, u"connectServer"_s)->text(), server.origin());
    QTest::keyClicks(child<QLineEdit>(*connect, u"connectIdentifier"_s), u"alice"_s);
    QTest::keyClicks(child<QLineEdit>(*connect, u"connectPassword"_s), u"correct horse battery"_s);
    QTest::mouseClick(child<QPushButton>(*connect, u"connectSubmit"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<ChatScreen*>(navigator.current()) != nullptr; }, kWaitMs));
    auto* chat = qobject_cast<ChatScreen*>(navigator.current());
    ChatScreenController& controller = chat->controller();
    EXPECT_TRUE(chat->isVisible());
    EXPECT_EQ(controller.state().userId, u"alice"_s);
    const std::optional<SavedSession> saved = savedLogin();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->user, u"alice"_s);

    // The server lists bots, so the edition offers its own; alice declines it, as the loop waits for her answer.
    QDialog* offer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (offer = chat->window()->findChild<QDialog*>(u"presetBotPrompt"_s)) && offer->isVisible(); },
        kWaitMs));
    QTest::mouseClick(child<QPushButton>(*offer, u"presetBotCancel"_s), Qt::LeftButton);

    // Three cycles of the main loop against a server with nothing new, after
    // the one the screen started itself (a refresh meanwhile joins that one).
    test::await(controller.refreshOnce());
    const std::size_t listsBefore = server.requestsTo("/api/v1/chats").size();
    for (int cycle = 0; cycle < 3; ++cycle) test::await(controller.refreshOnce());
    // The two-second timer may add a cycle of its own on a slow machine.
    EXPECT_GE(server.requestsTo("/api/v1/chats").size(), listsBefore + 3);
    EXPECT_EQ(controller.state().statusKey, u"s053"_s);
    EXPECT_FALSE(controller.state().connectionError);
    EXPECT_FALSE(controller.state().refreshing);
    EXPECT_TRUE(controller.directory().chats()->isEmpty());

    // Another account writes; the next cycle lists the chat, unread.
    server.withLock([&] {
        messages->send("bob", {{"sender_id", "bob"},
                               {"recipient_id", "alice"},
                               {"client_message_id", std::string(32, '7')},
                               {"content", {{"body", "hello"}}}});
    });
    test::await(controller.refreshOnce());
    const ChatList chats = controller.directory().chats();
    ASSERT_EQ(chats->size(), 1);
    EXPECT_EQ(chats->at(0).peer, u"bob"_s);
    EXPECT_EQ(chats->at(0).unread, 1);
    EXPECT_GT(chats->at(0).lastSequence, 0);

    // Signing out from the toolbar ends on a fresh sign-in screen without a notice.
    QAction* signOut = chat->action(ToolbarControl::SignOut);
    ASSERT_TRUE(signOut);
    EXPECT_TRUE(signOut->isVisible());
    EXPECT_TRUE(signOut->isEnabled());
    signOut->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<ConnectScreen*>(navigator.current()) != nullptr; }, kWaitMs));
    auto* again = qobject_cast<ConnectScreen*>(navigator.current());
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(again->controller().state().error, std::nullopt);
    EXPECT_FALSE(child<QLabel>(*again, u"connectError"_s)->isVisibleTo(again));
    EXPECT_EQ(server.requestsTo("/api/v1/auth/logout").size(), 1u);
    EXPECT_FALSE(savedLogin());
}

}  // namespace
}  // namespace tarvo
