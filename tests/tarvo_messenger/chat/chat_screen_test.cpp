/*
 * Runs the chat screen in a window, either plain or inside an edition's PresentationScope, whose
 * calls are recorded. A test calls makeScreen() first, since createChat(), refresh() and the
 * dialog helpers all work on the window and screen it sets. From there it triggers toolbar or list
 * actions and reads the outcome from widgets, the recorded presentation and the controller's
 * state. Dialogs open asynchronously, so they are found by object name with a wait of up to five
 * seconds.
 */
#include "tarvo_messenger/chat/chat_screen.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/fake_bots.h"
#include "tests/tarvo_messenger/chat/chat_fixture.h"
#include "tests/tarvo_messenger/chat/recording_presentation.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {
namespace {

// The chat screen of "alice" in a window, with or without the edition in scope.
class ChatScreenTest : public test::ChatFixture {
protected:
    // The chats in these tests are opened with bob, so he needs an account on the server as well.
    ChatScreenTest() { server.addSignedInUser("bob"); }
    ~ChatScreenTest() override {
        // The window owns the screen through Qt's parent chain. Deleting it here takes the screen
        // down while the presentation, the store and the clock it uses still exist.
        delete window;
        account.reset();
    }

    // Meant to be called once per test: it overwrites window and screen, and the destructor
    // deletes just the window it finds last.
    ChatScreen& makeScreen(bool edition) {
        window = new QWidget;
        window->resize(1000, 700);
        QWidget* parent = window;
        // With an edition, the scope becomes the screen's parent and is itself placed in the
        // window further down. The screen thus has the scope among its ancestors from the moment
        // it is constructed.
        if (edition) parent = new PresentationScope(presentation, window);
        auto* layout = new QVBoxLayout(parent == window ? window : parent);
        account = test::signedInAccount(server.origin(), u"alice"_s, QString::fromStdString(token));
        ChatScreenServices services;
        services.secureStore = &store;
        screen = new ChatScreen(account, services, parent);
        // Set before the screen is shown or started, so cycles run on the fixture's clock from the
        // first one.
        screen->controller().setClock([this] { return clock; });
        layout->addWidget(screen);
        if (edition) (new QVBoxLayout(window))->addWidget(parent);
        window->show();
        return *screen;
    }
    QString createChat(const char* mode) {
        DirectoryController& directory = screen->controller().directory();
        return test::await(
            directory.createChat(DirectoryController::newId(), u"bob"_s, QString::fromLatin1(mode), QString()));
    }
    // The first top-level dialog named name, waited for.
    QDialog* dialogNamed(const QString& name) {
        QDialog* found = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                found = window->findChild<QDialog*>(name);
                return found && found->isVisible();
            },
            5000);
        // Null when the dialog has not become visible in time, even if a hidden one of that name
        // exists.
        return shown ? found : nullptr;
    }
    void refresh() { test::await(screen->controller().refreshOnce()); }
    // Closes the dialog named name once it lets go (a busy key dialog refuses).
    bool closeDialog(const QString& name) {
        return QTest::qWaitFor(
            [&] {
                // Looked up anew on each poll because a dialog may delete itself on closing. A
                // dialog that is gone counts as closed.
                QDialog* dialog = window->findChild<QDialog*>(name);
                if (dialog && dialog->isVisible()) dialog->reject();
                return !dialog || !dialog->isVisible();
            },
            5000);
    }
    QLabel* notice() const { return screen->findChild<QLabel*>(u"notice"_s); }

    test::FakeBots* bots = &server.bots();
    test::RecordingPresentation presentation;
    QWidget* window = nullptr;
    ChatScreen* screen = nullptr;
};

TEST_F(ChatScreenTest, TheEditionGivesListBarAndFrame) {
    ChatScreen& chat = makeScreen(true);
    refresh();
    auto* listPane = chat.findChild<QWidget*>(u"listPane"_s);
    ASSERT_NE(presentation.list, nullptr);
    // The edition's list takes the place of the plain one: it sits in the list pane, and no
    // directoryView is created beside it.
    EXPECT_EQ(presentation.list->parentWidget(), listPane);
    EXPECT_EQ(chat.findChild<QWidget*>(u"directoryView"_s), nullptr);
    auto* frame = chat.findChild<QWidget*>(u"editionFrame"_s);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isAncestorOf(listPane));
    EXPECT_FALSE(chat.findChild<QWidget*>(u"appBar"_s)->isVisible());
    EXPECT_TRUE(chat.findChild<QWidget*>(u"editionBar"_s)->isVisible());

    // The list: product title, user and status; communities first, the shown actions in order.
    chat.controller().sync();
    // The subtitle contains the status text, which can change while a cycle runs, so the bar is
    // compared once the cycle has finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.controller().state().refreshing; }, 5000));
    EXPECT_EQ(presentation.barTitle, u"Tarvo Halden"_s);
    EXPECT_EQ(presentation.barSubtitle, u"alice · "_s + l10n::tr(chat.controller().state().statusKey));
    ASSERT_FALSE(presentation.barActions.isEmpty());
    EXPECT_EQ(presentation.barActions.first(), chat.action(ToolbarControl::Communities));
    // The keys action belongs to a dh chat, so it is missing from the list's bar and appears once
    // such a chat is opened below.
    EXPECT_FALSE(presentation.barActions.contains(chat.action(ToolbarControl::Keys)));

    // A dh chat: its contact's name and the mode; an unchanged state keeps the bar.
    presentation.list->actions.openPeer(createChat("dh"), std::nullopt);
    EXPECT_EQ(presentation.barTitle, u"bob"_s);
    EXPECT_EQ(presentation.barSubtitle, u"DH"_s);
    EXPECT_EQ(presentation.barActions.first(), chat.action(ToolbarControl::AddContact));
    EXPECT_TRUE(presentation.barActions.contains(chat.action(ToolbarControl::Keys)));
    // Remembers how many bars the edition has been given so far. Moving the read position and
    // resizing the body change nothing the bar shows, so neither may add another.
    const int bars = presentation.bars;
    chat.controller().setReadPosition(true, 0);
    chat.findChild<QWidget*>(u"body"_s)->resize(900, 500);
    EXPECT_EQ(presentation.bars, bars);

    // The list's notice shows at the bottom, and its back goes to the list.
    presentation.list->actions.showNotice(u"Could not pin"_s);
    EXPECT_TRUE(notice()->isVisible());
    EXPECT_EQ(notice()->text(), u"Could not pin"_s);
    presentation.list->actions.back();
    EXPECT_TRUE(chat.controller().state().showingList);
}

TEST_F(ChatScreenTest, WithoutAnEditionThePlainListAndBarStand) {
    ChatScreen& chat = makeScreen(false);
    auto* view = chat.findChild<QWidget*>(u"directoryView"_s);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(chat.findChild<QWidget*>(u"appBar"_s)->isVisible());
    EXPECT_EQ(chat.findChild<QWidget*>(u"editionBar"_s), nullptr);
    // The plain list has the same kind of actions, and its notice lands in the same label as the
    // edition's.
    chat.directoryActions().showNotice(u"Saved nothing"_s);
    EXPECT_EQ(notice()->text(), u"Saved nothing"_s);
    EXPECT_TRUE(notice()->isVisible());

    // Esc in the plain list is the screen's back: beside an open chat, the list alone stays.
    chat.controller().openChat(createChat("cloud"));
    // Makes sure the chat really is open, so that showing the list afterwards can be put down to
    // the Esc key.
    ASSERT_FALSE(chat.controller().state().showingList);
    auto* list = view->findChild<QWidget*>(u"chatList"_s);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_TRUE(chat.controller().state().showingList);
}

TEST_F(ChatScreenTest, ToolbarActionsOpenTheirDialogs) {
    struct Case {
        const char* mode;  // the open chat's mode; none: the list
        std::function<QAction*(ChatScreen&)> action;
        QString dialog;
    };
    // The two chat modes come first and the list last, so the final case also has to leave an open
    // chat through goBack() before its action applies.
    const std::vector<Case> cases = {
        {"dh", [](ChatScreen& s) { return s.action(ToolbarControl::Keys); }, u"dhDialog"_s},
        {"otp", [](ChatScreen& s) { return s.action(ToolbarControl::Pad); }, u"otpDialog"_s},
        {nullptr, [](ChatScreen& s) { return s.findChild<QAction*>(u"action_password_change"_s); },
         u"passwordSettings"_s},
    };
    ChatScreen& chat = makeScreen(false);
    for (const Case& c : cases) {
        if (c.mode) {
            chat.controller().openChat(createChat(c.mode));
        } else {
            chat.goBack();
        }
        QAction* action = c.action(chat);
        ASSERT_NE(action, nullptr) << c.dialog.toStdString();
        // For the list case the action is found by object name, so its parent is checked to make
        // sure it is the entry in the settings menu.
        if (!c.mode) {
            // The menu's own entries are hidden in the bar; the settings action holds them.
            EXPECT_EQ(action->parent(), chat.action(ToolbarControl::Settings)->menu());
        }
        EXPECT_TRUE(action->isEnabled());
        action->trigger();
        QDialog* dialog = dialogNamed(c.dialog);
        ASSERT_NE(dialog, nullptr) << c.dialog.toStdString();
        // Closed before the next case, so that no dialog is left over the screen when another chat
        // is opened.
        EXPECT_TRUE(closeDialog(c.dialog)) << c.dialog.toStdString();
    }
}

TEST_F(ChatScreenTest, ThePresetBotIsOfferedOnceFromTheFirstRefresh) {
    ChatScreen& chat = makeScreen(true);
    // start() sets the screen's own loop going, so the prompt has to come from its first cycle
    // without a refresh by the test.
    chat.start();
    QDialog* prompt = dialogNamed(u"presetBotPrompt"_s);
    ASSERT_NE(prompt, nullptr);
    prompt->findChild<QPushButton*>(u"presetBotCancel"_s)->click();
    // The offer is part of the cycle, so the bot requests are counted only after the cycle has
    // ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !chat.controller().state().refreshing; }, 5000));
    const std::size_t listed = countRequests("/api/v1/bots");

    // Declined: a later cycle, past the 30 s retry, neither lists nor asks again.
    advance(31'000);
    refresh();
    EXPECT_EQ(countRequests("/api/v1/bots"), listed);
    EXPECT_EQ(window->findChild<QDialog*>(u"presetBotPrompt"_s), nullptr);
    // Declining must not have created a bot for alice either.
    EXPECT_TRUE(bots->bots("alice").empty());
}

TEST_F(ChatScreenTest, DeletingTheOpenChatFromTheListReturnsToTheList) {
    ChatScreen& chat = makeScreen(false);
    const QString key = createChat("cloud");
    chat.controller().openChat(key);
    chat.directoryActions().deleteChat(key);
    QDialog* confirm = dialogNamed(u"confirmChatDeletion"_s);
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton*>(u"confirm"_s)->click();
    // The request reaches the server before the controller has handled the reply, so the wait also
    // covers the deleting flag.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return countRequests("/api/v1/chats/delete") == 1 && !chat.controller().state().deleting; }, 5000));
    const ChatScreenState& state = chat.controller().state();
    EXPECT_TRUE(state.showingList);
    // Returning to the list is not enough: the key of the deleted chat must be cleared too, or the
    // state would still name a chat that is gone.
    EXPECT_TRUE(state.openKey.isEmpty());
    EXPECT_EQ(state.statusKey, u"s069"_s);
    EXPECT_EQ(countRequests("/api/v1/chats/delete"), 1u);

    // A failing deletion keeps "s068" and shows "s070".
    const QString other = createChat("cloud");
    // Scripted after the chat has been created and used up by the one deletion that follows.
    fail("POST", "/api/v1/chats/delete", 500);
    chat.directoryActions().deleteChat(other);
    dialogNamed(u"confirmChatDeletion"_s)->findChild<QPushButton*>(u"confirm"_s)->click();
    // Waits for the notice instead of the request count, because the notice appears only after the
    // failure has been handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice()->isVisible(); }, 5000));
    EXPECT_EQ(notice()->text(), l10n::tr("s070"));
    EXPECT_EQ(chat.controller().state().statusKey, u"s068"_s);
}

}  // namespace
}  // namespace tarvo
