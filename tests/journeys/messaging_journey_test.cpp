// Two people on one server talk through their own programs, driven only
// through what a user touches and sees.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>

#include "tarvo_messenger/l10n.h"
#include "tests/journeys/journey_world.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// One chat is followed from both ends: a first message raises alice's unread count to 1, opening
// the chat brings it to 0, and her reply must leave no count with bob, whose chat is already open.
TEST_F(JourneyTest, TwoPeopleExchangeMessagesAndReadMarksFollow) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    registerBoth(alice, bob);

    log.step(u"bob starts a chat with alice and writes"_s);
    bob.focusWindow();
    bob.startChat(u"alice"_s);
    bob.send(u"Hello Alice"_s);
    bob.waitForMessage(u"Hello Alice"_s);

    log.step(u"alice sees the new chat on top, unread"_s);
    // The check for rows comes first, so the unread count is asked for only when the list has an
    // entry. It also makes the call to first() below valid.
    log.waitUntil([&] { return !alice.chatRows().isEmpty() && alice.unreadOf(u"bob"_s) == 1; },
                  u"alice's chat list shows bob with one unread message"_s);
    EXPECT_EQ(alice.chatRows().first(), u"bob"_s);

    log.step(u"alice opens the chat and reads"_s);
    alice.focusWindow();
    alice.openChatRow(u"bob"_s);
    alice.waitForMessage(u"Hello Alice"_s);
    alice.waitUntil([&] { return alice.unreadOf(u"bob"_s) == 0; }, u"alice's unread badge clears"_s);

    log.step(u"alice replies and bob reads the reply"_s);
    alice.send(u"Hi Bob, how are you?"_s);
    alice.waitForMessage(u"Hi Bob, how are you?"_s);
    bob.focusWindow();
    bob.waitForMessage(u"Hi Bob, how are you?"_s);
    bob.waitUntil([&] { return bob.unreadOf(u"alice"_s) == 0; }, u"bob's open chat keeps no unread badge"_s);

    log.step(u"alice pastes a long log and bob sees every line of it"_s);
    QString longLog;
    for (int n = 1; longLog.size() <= 6000; ++n) longLog += u"log line %1: all fine\n"_s.arg(n);
    longLog.chop(1);
    alice.focusWindow();
    alice.sendPasted(longLog);
    // A long text shows in several labels, cut where it wraps.
    const auto withoutSpaces = [](QString text) { return text.remove(u' ').remove(u'\n'); };
    bob.focusWindow();
    // The labels are joined with nothing between them and both sides lose their spaces and line
    // breaks, so it does not matter where the program cut the text. The pieces still have to
    // follow one another in order.
    bob.waitUntil([&] { return withoutSpaces(bob.shownMessages().join(QString())).contains(withoutSpaces(longLog)); },
                  u"bob's open chat shows the whole long message"_s);
}

// The same post is checked in two forms: rendered without its asterisks in bob's bubble, and with
// them in the quote that alice gets back.
TEST_F(JourneyTest, AMarkdownPostAReplyQuoteAndAnEmojiArriveAsWritten) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    registerBoth(alice, bob);
    alice.focusWindow();
    alice.startChat(u"bob"_s);

    log.step(u"alice sends a Markdown post"_s);
    alice.composerOption(u"Markdown"_s);
    alice.send(u"Plan: **bold** move"_s);
    bob.focusWindow();
    bob.openChatRow(u"alice"_s);
    bob.waitForMessage(u"Plan: bold move"_s);
    // The wait above compares the text as read, which would also pass if the bold were lost. The
    // label's own text holds the markup, so the formatting is checked there.
    const auto* post = bob.bubbleOf(u"Plan: bold move"_s)->findChild<QLabel*>(u"postText"_s);
    ASSERT_TRUE(post);
    // Bold may be written as a tag or as a style, and either form will do.
    EXPECT_TRUE(post->text().contains(u"<b>bold</b>"_s) || post->text().contains(u"font-weight"_s))
        << post->text().toStdString();

    log.step(u"bob replies to it with a quote"_s);
    QWidget* bubble = bob.bubbleOf(u"Plan: bold move"_s);
    // The bubble gets focus as the Tab key would give it, so its reply button is reached without a
    // mouse resting on it.
    bubble->setFocus(Qt::TabFocusReason);
    bob.click(bob.find<QAbstractButton>(u"replyButton"_s, u"the bubble's reply button"_s));
    // The result is not used. The call makes sure the preview is up before bob sends, so that his
    // text goes out as a reply.
    bob.find<QWidget>(u"replyPreview"_s, u"the reply preview above the composer"_s);
    bob.send(u"Agreed"_s);
    alice.focusWindow();
    alice.waitUntil(
        [&] {
            // Quote and answer come as one shown text, so its start, middle and end are tested
            // separately and whatever stands between them is left open.
            for (const QString& shown : alice.shownMessages()) {
                // The quote names the quoted author and shows the quoted source as written.
                if (shown.startsWith(u"↪ alice"_s) && shown.contains(u"Plan: **bold** move"_s) &&
                    shown.endsWith(u"Agreed"_s))
                    return true;
            }
            return false;
        },
        u"alice sees bob's answer under a quote of her post"_s);

    log.step(u"alice answers with an emoji from the picker"_s);
    alice.composerOption(l10n::tr("emoji"));
    auto* cell = alice.find<QAbstractButton>(u"emojiCell"_s, u"the emoji picker"_s);
    // The emoji is copied before the click, since the cell may not outlive the sheet that closes.
    // No particular emoji is expected, just the same one at every later step.
    const QString emoji = cell->text();
    alice.click(cell);
    log.waitUntil([&] { return !alice.visibleWidget(u"emojiSheet"_s); }, u"the emoji sheet closes"_s);
    auto* field = alice.find<QPlainTextEdit>(u"composerField"_s);
    // The comparison is exact, so leftovers from an earlier message in the composer would fail
    // here.
    alice.waitUntil([&] { return field->toPlainText() == emoji; }, u"the chosen emoji stands in the composer"_s);
    // The picker has already filled the composer, so the send button is pressed directly instead
    // of typing a text through send().
    alice.click(alice.find<QAbstractButton>(u"composerSend"_s));
    alice.waitForMessage(emoji);
    bob.focusWindow();
    bob.waitForMessage(emoji);
}

}  // namespace
}  // namespace tarvo::test
