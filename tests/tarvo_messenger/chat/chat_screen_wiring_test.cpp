#include <gtest/gtest.h>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bubbles/message_bubble.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/composer/composer.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/conversation_pane.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/dh_dialog.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/notifications/notifications.h"
#include "tarvo_messenger/timeline/pane_footer.h"
#include "tarvo_messenger/timeline/pending_status.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tests/support/async.h"
#include "tests/support/fake_history_service.h"
#include "tests/support/fake_message_service.h"
#include "tests/tarvo_messenger/chat/chat_fixture.h"

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

namespace tarvo {
namespace {

// A host whose focus the test sets; it records the toasts it was asked for.
class ToastHost : public DesktopHost {
public:
    bool focused() const override { return inFront; }
    QCoro::Task<void> minimize() override { co_return; }
    QCoro::Task<void> quit() override { co_return; }
    std::optional<QString> takeAction() override { return std::nullopt; }
    QCoro::Task<void> openAgentStore() override { co_return; }
    QCoro::Task<TextMap> clientContext() override { co_return TextMap{}; }
    QCoro::Task<json> notificationState() override { co_return state(); }
    QCoro::Task<json> enableNotifications() override { co_return state(); }
    QCoro::Task<void> disableNotifications() override {
        ++disabled;
        co_return;
    }
    QCoro::Task<json> activateNotifications(QString, std::function<void(bool)>) override { co_return state(); }
    void detachNotifications(const QString& tag) override { detached << tag; }
    QCoro::Task<void> showNotification(QString tag, TextMap) override {
        shown << tag;
        co_return;
    }
    QCoro::Task<void> incomingCall(QString) override { co_return; }
    QCoro::Task<void> dismissCall() override { co_return; }
    QCoro::Task<std::optional<ClipboardFile>> clipboardFile() override { co_return std::nullopt; }
    QCoro::Task<void> openAttachment(QByteArray, QString) override { co_return; }

    static json state() { return json{{"permission", "granted"}, {"enabled", true}}; }

    bool inFront = false;
    int disabled = 0;
    QStringList detached;
    QStringList shown;
};

// The chat screen of "alice" with bob as the other side, its panes filled in.
class ChatScreenWiringTest : public test::ChatFixture {
protected:
    ChatScreenWiringTest() {
        server.addSignedInUser("bob");
        server.addGroup(std::make_unique<test::FakeHistoryService>(server, *messages));
    }
    ~ChatScreenWiringTest() override {
        delete window;
        account.reset();
    }

    ChatScreen& makeScreen(DesktopHost* host = nullptr) {
        window = new QWidget;
        window->resize(1000, 700);
        account = test::signedInAccount(server.origin(), u"alice"_s, QString::fromStdString(token));
        ChatScreenServices services;
        services.secureStore = &store;
        services.host = host;
        services.sendKey = [](int key, int, int, Qt::KeyboardModifiers modifiers) {
            return (key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier;
        };
        screen = new ChatScreen(account, services, window);
        screen->controller().setClock([this] { return clock; });
        (new QVBoxLayout(window))->addWidget(screen);
        window->show();
        return *screen;
    }
    QString createChat() {
        DirectoryController& directory = screen->controller().directory();
        const QString chatId = DirectoryController::newId();
        // The message service checks membership apart from the directory's chat list.
        server.withLock([&] { messages->addChat(chatId.toStdString(), "direct", {"alice", "bob"}); });
        return test::await(directory.createChat(chatId, u"bob"_s, u"cloud"_s, QString()));
    }
    // bob writes "hello" into the chat of key.
    void bobWrites(const QString& key) {
        const std::string chatId = screen->controller().directory().entry(key).chatId.toStdString();
        server.withLock([&] {
            messages->send("bob", {{"sender_id", "bob"},
                                   {"recipient_id", "alice"},
                                   {"chat_id", chatId},
                                   {"client_message_id", "0123456789abcdef0123456789abcdef"},
                                   {"content",
                                    {{"version", 1},
                                     {"content_type", "text/plain; charset=utf-8"},
                                     {"body", "aGVsbG8="},
                                     {"transforms", json::array()}}}});
        });
    }
    void refresh() { test::await(screen->controller().refreshOnce()); }
    QWidget* slot(const QString& name) const { return screen->findChild<QWidget*>(name); }

    QWidget* window = nullptr;
    ChatScreen* screen = nullptr;
};

TEST_F(ChatScreenWiringTest, OpeningAChatShowsItsStoredMessagesAsBubbles) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    bobWrites(key);
    refresh();
    chat.controller().openChat(key);
    ConversationPane* pane = chat.conversationPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->key().text(), key);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(slot(u"conversationPane"_s), pane);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->findChildren<MessageBubble*>().isEmpty(); }, 5000));
    EXPECT_NE(qobject_cast<Composer*>(slot(u"composer"_s)), nullptr);
}

TEST_F(ChatScreenWiringTest, ClosingTheScreenTakesItsBubblesDownBeforeTheController) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    bobWrites(key);
    refresh();
    chat.controller().openChat(key);
    QPointer<ConversationPane> pane = chat.conversationPane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane && !pane->findChildren<MessageBubble*>().isEmpty(); }, 5000));
    // An incoming bubble watches the controller's processing results until it goes.
    bool paneOutlivedController = false;
    QObject::connect(&chat.controller(), &QObject::destroyed, [&] { paneOutlivedController = !pane.isNull(); });
    delete window;
    window = nullptr;
    EXPECT_FALSE(paneOutlivedController);
}

TEST_F(ChatScreenWiringTest, SendingFromTheComposerReachesTheServerOnTheNextRefresh) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    chat.controller().openChat(key);
    ASSERT_NE(chat.composerController(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.composerController()->draftsLoaded(); }, 5000));
    auto* field = slot(u"composer"_s)->findChild<QPlainTextEdit*>(u"composerField"_s);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, u"hi bob"_s);
    const std::size_t before = countRequests("/api/v1/messages");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return countRequests("/api/v1/messages") > before; }, 5000));
    refresh();
    EXPECT_EQ(account->client->document().outboxSize(), 0);
    bool stored = false;
    server.withLock([&] {
        for (const json& record : messages->messages()) stored = stored || record.value("sender_id", "") == "alice";
    });
    EXPECT_TRUE(stored);
}

TEST_F(ChatScreenWiringTest, AnUnsentMessageShowsItsMarkAfterTwoSecondsAndARetryAfterAFailedFlush) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    chat.controller().openChat(key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.composerController()->draftsLoaded(); }, 5000));
    fail("POST", "/api/v1/messages", 500);
    auto* field = slot(u"composer"_s)->findChild<QPlainTextEdit*>(u"composerField"_s);
    field->setFocus();
    QTest::keyClicks(field, u"hi bob"_s);
    QTest::keyClick(field, Qt::Key_Return);
    ConversationPane* pane = chat.conversationPane();
    const auto pendingBubble = [&]() -> MessageBubble* {
        for (auto* bubble : pane->findChildren<MessageBubble*>()) {
            if (bubble->pending()) return bubble;
        }
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return pendingBubble() != nullptr; }, 5000));
    // Hidden for the first 2 s after the send.
    auto* mark = pendingBubble()->findChild<PendingStatus*>();
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(mark->isShown());
    // The timeline follows the message just sent.
    const QString sent =
        QString::fromStdString(account->client->document().outboxEntry(0).value("client_message_id", ""));
    EXPECT_EQ(pane->timeline().controller().inputs().followClientMessageId, sent);

    // The automatic refresh's flush fails: the mark becomes a retry button.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.controller().state().outboxPending; }, 5000));
    QToolButton* retry = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            MessageBubble* bubble = pendingBubble();
            retry = bubble ? bubble->findChild<QToolButton*>(u"pendingRetry"_s) : nullptr;
            return retry && retry->isVisible();
        },
        5000));
    EXPECT_EQ(retry->toolTip(), l10n::tr("tools_send_error"));
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return account->client->document().outboxSize() == 0; }, 5000));
}

TEST_F(ChatScreenWiringTest, TheReplyBeingWrittenShowsAboveTheComposerUntilClosed) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    bobWrites(key);
    refresh();
    chat.controller().openChat(key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.composerController()->draftsLoaded(); }, 5000));
    ConversationPane* pane = chat.conversationPane();
    QToolButton* reply = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            reply = pane->findChild<QToolButton*>(u"replyButton"_s);
            return reply != nullptr;
        },
        5000));
    auto* preview = pane->findChild<ReplyPreview*>();
    EXPECT_FALSE(preview->isVisible());
    QTest::mouseClick(reply, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->isVisible(); }, 5000));
    EXPECT_FALSE(preview->findChild<QLabel*>(u"replyAuthor"_s)->text().isEmpty());
    EXPECT_EQ(preview->findChild<QLabel*>(u"replyText"_s)->text(), u"hello"_s);
    QTest::mouseClick(preview->findChild<QToolButton*>(u"replyClose"_s), Qt::LeftButton);
    EXPECT_FALSE(chat.composerController()->state().reply.has_value());
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(ChatScreenWiringTest, TheKeyButtonOfAMessageThatCannotBeOpenedOpensTheKeyDialog) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    const std::string chatId = screen->controller().directory().entry(key).chatId.toStdString();
    server.withLock([&] {
        messages->send("bob", {{"sender_id", "bob"},
                               {"recipient_id", "alice"},
                               {"chat_id", chatId},
                               {"client_message_id", "0123456789abcdef0123456789abcdef"},
                               {"content",
                                {{"version", 1},
                                 {"content_type", "text/plain; charset=utf-8"},
                                 {"body", "AAAA"},
                                 {"transforms", json::array({"no-such-seal"})}}}});
    });
    refresh();
    chat.controller().openChat(key);
    QPushButton* keys = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            keys = chat.conversationPane()->findChild<QPushButton*>(u"keysButton"_s);
            return keys != nullptr;
        },
        5000));
    QTest::mouseClick(keys, Qt::LeftButton);
    DhDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dialog = window->findChild<DhDialog*>();
            return dialog && dialog->isVisible();
        },
        5000));
    dialog->reject();
}

TEST_F(ChatScreenWiringTest, SwitchingChatsReplacesPaneAndComposerAndDeletionClearsThem) {
    ChatScreen& chat = makeScreen();
    const QString first = createChat();
    const QString second = createChat();
    chat.controller().openChat(first);
    QPointer<QWidget> firstPane = chat.conversationPane();
    QPointer<QWidget> firstComposer = slot(u"composer"_s);
    chat.controller().openChat(second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstPane.isNull());
    EXPECT_TRUE(firstComposer.isNull());
    ASSERT_NE(chat.conversationPane(), nullptr);
    EXPECT_EQ(chat.conversationPane()->key().text(), second);
    EXPECT_EQ(chat.composerController()->openKey().text(), second);
    EXPECT_NE(qobject_cast<Composer*>(slot(u"composer"_s)), nullptr);

    // Going back keeps the pane; only a deletion of the open chat ends it.
    chat.goBack();
    EXPECT_NE(chat.conversationPane(), nullptr);
    test::await(chat.controller().deleteChat(second));
    EXPECT_EQ(chat.conversationPane(), nullptr);
    EXPECT_EQ(qobject_cast<Composer*>(slot(u"composer"_s)), nullptr);
}

TEST_F(ChatScreenWiringTest, ANewMessageWhileUnfocusedRaisesADesktopToast) {
    ToastHost host;
    ChatScreen& chat = makeScreen(&host);
    ASSERT_NE(chat.controller().notifications(), nullptr);
    const QString key = createChat();
    refresh();
    chat.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.controller().notifications()->active(); }, 5000));
    bobWrites(key);
    refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.shown.size() == 1; }, 5000));

    // Signing out switches the toasts off first.
    test::await(chat.controller().logout());
    EXPECT_GE(host.disabled, 1);
}

TEST_F(ChatScreenWiringTest, WithoutAHostThereAreNoNotifications) {
    ChatScreen& chat = makeScreen();
    EXPECT_EQ(chat.controller().notifications(), nullptr);
}

}  // namespace
}  // namespace tarvo
