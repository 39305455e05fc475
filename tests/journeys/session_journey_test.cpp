// The life of a signed-in program: the saved login, news from chats that are
// not open, and drafts.
#include <gtest/gtest.h>

#include <QApplication>

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/chat/chat_screen_state.h"
#include "tarvo_messenger/l10n.h"
#include "tests/journeys/journey_world.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Two restarts are compared: the first, while signed in, must lead straight to the chat screen,
// and the second, after signing out, must stop at the password field.
TEST_F(JourneyTest, ARestartRestoresTheSavedLoginAndSigningOutForgetsIt) {
    Person& alice = person(u"alice"_s);
    alice.registerAccount();

    log.step(u"alice's program starts again"_s);
    // The same Person is stopped and started, so the new run finds what the earlier one saved.
    alice.stop();
    alice.start();
    alice.waitUntil([&] { return alice.chatScreen() != nullptr; }, u"the chat screen comes back without a password"_s);
    EXPECT_EQ(alice.chat().controller().state().userId, u"alice"_s);

    log.step(u"alice signs out"_s);
    alice.chooseFromMenu("s093");
    alice.waitUntil([&] { return alice.connectScreen() != nullptr; }, u"the sign-in form shows after signing out"_s);

    log.step(u"after signing out a restart asks for the password"_s);
    alice.stop();
    alice.start();
    // Finding the password field first shows that the program has come up. Without it the null
    // check below could pass merely because no screen had been built yet.
    alice.find<QWidget>(u"connectPassword"_s, u"the password field"_s);
    EXPECT_EQ(alice.chatScreen(), nullptr);
    // Logging in again shows that signing out dropped the saved login but left the account usable.
    alice.logIn();
}

// Where a message is announced depends on which window is in front, so each part sets the focus
// before carol writes.
TEST_F(JourneyTest, NewsFromAnotherChatShowsInTheWindowOrAsADesktopNotification) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    Person& carol = person(u"carol"_s);
    registerBoth(alice, bob);
    carol.registerAccount();

    log.step(u"alice talks with bob"_s);
    alice.focusWindow();
    alice.startChat(u"bob"_s);
    alice.send(u"Lunch?"_s);
    // Carol opens her chat beforehand, so that nothing but the sending is left to do once alice's
    // window is in front.
    carol.startChat(u"alice"_s);

    log.step(u"carol writes while alice's window is in front with bob's chat open"_s);
    alice.focusWindow();
    carol.send(u"Are you there?"_s);
    auto* notice = alice.find<QWidget>(u"incomingNotice"_s, u"the in-window notice of carol's message"_s);
    auto* text = notice->findChild<QLabel*>(u"incomingNoticeText"_s);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), l10n::tr("s055", {u"carol"_s}));
    alice.click(alice.find<QAbstractButton>(u"incomingNoticeOpen"_s, u"the notice's open button"_s));
    alice.waitUntil([&] { return alice.showsChat(u"carol"_s); }, u"the notice opens carol's chat"_s);
    alice.waitForMessage(u"Are you there?"_s);

    log.step(u"with bob's window in front, carol's next message reaches alice as a desktop notification"_s);
    bob.focusWindow();
    // The count is taken after the focus has moved and just before carol writes, so notifications
    // from earlier steps cannot satisfy the wait. If 2 were there already, the wait would end at
    // 3.
    const qsizetype before = alice.toasts.shown.size();
    carol.send(u"Call me"_s);
    log.waitUntil([&] { return alice.toasts.shown.size() > before; }, u"alice gets a desktop notification"_s);
    // The wait has proved the list is not empty. The notification is copied, so later arrivals
    // cannot change the one that is tapped below.
    const Toast toast = alice.toasts.shown.last();
    // Carol's name may stand in either the title or the body.
    EXPECT_TRUE(toast.title.contains(u"carol"_s) || toast.body.contains(u"carol"_s)) << toast.title.toStdString();

    log.step(u"tapping it brings alice's window to the front with her chat list"_s);
    alice.toasts.tap(toast);
    alice.waitUntil(
        [&] {
            // An application has one active window at a time, so this also means bob's is no
            // longer in front. Carol's chat was the last one alice opened, so showing the list is
            // a real change of view. The screen is tested for null before its state is read.
            return QApplication::activeWindow() == &alice.window() && alice.chatScreen() &&
                   alice.chatScreen()->controller().state().showingList;
        },
        u"alice's window is in front and shows the chat list"_s);
}

// The draft has to survive both leaving the chat and a restart, and the last part makes the store
// fail to see that the user is told.
TEST_F(JourneyTest, ADraftOutlivesClosingTheChatAndAFailingStoreSaysSo) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    registerBoth(alice, bob);
    alice.focusWindow();
    alice.startChat(u"bob"_s);
    alice.send(u"First"_s);

    log.step(u"alice writes a draft and leaves the chat"_s);
    alice.focusWindow();
    alice.openChatRow(u"bob"_s);
    auto* field = alice.find<QPlainTextEdit>(u"composerField"_s, u"the composer"_s);
    // The keys go straight into the composer and nothing is sent, so the text stays a draft.
    QTest::keyClicks(field, u"half a thought"_s);
    alice.chat().goBack();
    alice.stop();
    alice.start();

    log.step(u"the draft is back when alice opens the chat again"_s);
    alice.openChatRow(u"bob"_s);
    log.waitUntil(
        [&] {
            // The composer is looked up afresh on each try, because the earlier pointer belongs to
            // the window from before the restart. While no composer is visible the cast gives null
            // and the wait goes on.
            auto* again = qobject_cast<QPlainTextEdit*>(alice.visibleWidget(u"composerField"_s));
            return again && again->toPlainText() == u"half a thought"_s;
        },
        u"the composer holds the draft"_s);

    log.step(u"when the keyring refuses the drafts' key, the draft error line says so"_s);
    alice.stop();
    // The refusal is set between stop and start, so the next run meets it from its beginning. It
    // is limited to keys with this prefix, and alice still gets back to her chat without logging
    // in.
    alice.store.failKeysStartingWith(u"tarvo-drafts-"_s);
    alice.start();
    alice.openChatRow(u"bob"_s);
    auto* error = alice.find<QLabel>(u"draftError"_s, u"the draft error line"_s);
    EXPECT_EQ(error->text(), l10n::tr("tools_draft_error"));
}

}  // namespace
}  // namespace tarvo::test
