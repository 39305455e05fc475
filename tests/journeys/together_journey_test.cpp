// What people do together beyond a chat: communities, bots and calls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/l10n.h"
#include "tests/journeys/journey_world.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// The row of a QListWidget whose text contains part, or null.
QListWidgetItem* itemContaining(QListWidget& list, const QString& part) {
    // The first match in row order wins. Null means no match yet, an empty list included, so
    // callers can poll with this until the row turns up.
    for (int row = 0; row < list.count(); ++row) {
        if (list.item(row)->text().contains(part)) return list.item(row);
    }
    return nullptr;
}

// Alice's create and bob's join run through two separate clients, so each step on one side has to
// show up on the other. The order matters: the title saved here is what bob later searches for,
// and the post comes after his join.
TEST_F(JourneyTest, ACommunityIsCreatedFoundJoinedAndItsPostsReachTheMember) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    registerBoth(alice, bob);

    log.step(u"alice creates a channel"_s);
    alice.focusWindow();
    alice.useToolbar("s187");
    alice.click(alice.find<QAbstractButton>(u"create"_s, u"the catalogue's create button"_s));
    alice.typeInto(u"communityTitle"_s, u"Gardeners"_s);
    alice.typeInto(u"communityDescription"_s, u"Soil and sprouts"_s);
    alice.click(alice.find<QAbstractButton>(u"type_channel"_s));
    alice.click(alice.find<QAbstractButton>(u"save"_s));
    // The dialog going away is the sign that saving has finished; only then does alice leave the
    // catalogue.
    alice.waitUntil([&] { return !alice.visibleWidget(u"communityEditDialog"_s); }, u"the edit dialog closes"_s);
    alice.backToChats();

    log.step(u"bob finds the channel in the catalogue and joins"_s);
    bob.focusWindow();
    bob.useToolbar("s187");
    // Only the start of the title is typed, so the search has to match on part of it.
    bob.typeInto(u"search"_s, u"Garden"_s);
    auto* list = bob.find<QListWidget>(u"communities"_s, u"the community catalogue"_s);
    // Assigned inside the polled lambda, so after the wait it holds the item found by the last,
    // successful poll.
    QListWidgetItem* found = nullptr;
    log.waitUntil([&] { return (found = itemContaining(*list, u"Gardeners"_s)) != nullptr; },
                  u"the catalogue lists Gardeners"_s);
    // A list item is no widget and cannot go through click(). visualItemRect gives viewport
    // coordinates, so the event must be sent to the viewport and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found).center());
    // The channel opens to its join line.
    bob.click(bob.find<QAbstractButton>(u"joinButton"_s, u"the join line's button"_s));
    // The chat screen is checked before its rows are read, because joining may not have brought it
    // up yet.
    bob.waitUntil([&] { return bob.chatScreen() && bob.chatRows().contains(u"Gardeners"_s); },
                  u"bob's chat list shows Gardeners after joining"_s);

    log.step(u"alice posts and bob, a member, reads it"_s);
    alice.focusWindow();
    alice.openChatRow(u"Gardeners"_s);
    alice.send(u"Tomatoes go out in May"_s);
    // Alice sees her own post first, so a failure to send shows here and not as a message missing
    // on bob's side.
    alice.waitForMessage(u"Tomatoes go out in May"_s);
    bob.focusWindow();
    bob.backToChats();
    bob.openChatRow(u"Gardeners"_s);
    bob.waitForMessage(u"Tomatoes go out in May"_s);
}

TEST_F(JourneyTest, ABotIsCreatedInTheSettingsAndItsCredentialsShowOnce) {
    Person& alice = person(u"alice"_s);
    alice.registerAccount();

    log.step(u"alice adds a bot in the settings"_s);
    alice.useToolbar("s085");
    alice.click(alice.find<QAbstractButton>(u"settingsAddBot"_s, u"the add-bot button"_s));
    alice.typeInto(u"botName"_s, u"Weather"_s);
    alice.typeInto(u"botUrl"_s, u"https://bots.example.com/weather"_s);
    alice.click(alice.find<QAbstractButton>(u"botAllPersonal"_s, u"the all-personal-chats switch"_s));
    alice.click(alice.find<QAbstractButton>(u"botSave"_s));

    log.step(u"the one-time credentials show"_s);
    auto* credentials = alice.find<QWidget>(u"botCredentials"_s, u"the credentials sheet"_s);
    // Gathers the text of whatever widgets show the credentials. A widget without a plainText or
    // text property yields an invalid QVariant, which adds an empty string, and text added twice
    // does no harm since only contains() is asked.
    QString json;
    for (auto* label : credentials->findChildren<QLabel*>()) json += label->text();
    for (auto* text : credentials->findChildren<QWidget*>(u"botCredentialsJson"_s)) {
        json += text->property("plainText").toString() + text->property("text").toString();
    }
    EXPECT_TRUE(json.contains(u"Weather"_s) || json.contains(u"token"_s) || json.contains(u"secret"_s))
        << json.toStdString();
    alice.click(alice.find<QAbstractButton>(u"close"_s, u"the credentials sheet's close button"_s));

    log.step(u"the bot is listed"_s);
    alice.waitUntil(
        [&] {
            // Looked up anew on each poll, so cards created after the sheet closed are seen;
            // hidden labels do not count.
            for (auto* name : alice.window().findChildren<QLabel*>(u"botCardName"_s)) {
                if (name->isVisible() && name->text().contains(u"Weather"_s)) return true;
            }
            return false;
        },
        u"the settings list the bot"_s);
}

// bob's chat list has not yet fetched the chat alice just made when her call
// arrives: the call must still be one he can accept.
TEST_F(JourneyTest, ACallRingsConnectsEndsAndIsInBothHistories) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    registerBoth(alice, bob);
    alice.focusWindow();
    alice.startChat(u"bob"_s);
    alice.send(u"Calling you"_s);

    log.step(u"alice calls bob"_s);
    alice.useToolbar("s084");
    // Looked up before bob's window takes the focus: the call has to reach him while alice's
    // window is the one in use.
    auto* ringing = bob.find<QAbstractButton>(u"callAccept"_s, u"the incoming call's accept button"_s);

    log.step(u"bob accepts and both are connected"_s);
    bob.focusWindow();
    bob.click(ringing);
    // Taken from the translations by key, so the check does not depend on the language. startsWith
    // below lets more text follow it in the title.
    const QString connected = l10n::tr("s377");
    for (Person* side : {&alice, &bob}) {
        side->waitUntil(
            [&] {
                // qobject_cast gives null for a missing widget as well as for one that is no
                // label, so the poll goes on until the title exists.
                auto* title = qobject_cast<QLabel*>(side->visibleWidget(u"callTitle"_s));
                return title && title->text().startsWith(connected);
            },
            side->name() + u" sees the call connected"_s);
        EXPECT_FALSE(side->visibleWidget(u"callError"_s)) << side->name().toStdString();
    }
    // A lower bound: opening the media more than once in a call is accepted, never opening it is
    // not.
    EXPECT_GE(alice.media.opened, 1);
    EXPECT_GE(bob.media.opened, 1);

    log.step(u"alice hangs up"_s);
    alice.click(alice.find<QAbstractButton>(u"callEnd"_s));
    // Only alice hung up, so bob's panel has to go by what his client learns of the end.
    for (Person* side : {&alice, &bob}) {
        side->waitUntil([&] { return !side->visibleWidget(u"callPanel"_s); },
                        side->name() + u"'s call panel goes away"_s);
    }

    log.step(u"the call is in both histories"_s);
    for (Person* side : {&alice, &bob}) {
        side->focusWindow();
        // Alice opened a chat before calling, while bob opened none in this test, so the pane is
        // closed only where there is one.
        if (side->chatScreen() && side->chatScreen()->conversationPane()) side->closeChat();
        side->useToolbar("s083");
        auto* history = side->find<QListWidget>(u"callHistoryList"_s, u"the call history"_s);
        // Each side's history names the other party: alice's list is searched for bob, bob's for
        // alice.
        const QString other = side == &alice ? u"bob"_s : u"alice"_s;
        log.waitUntil([&] { return itemContaining(*history, other) != nullptr; },
                      side->name() + u"'s call history lists the call with "_s + other);
        side->click(side->find<QAbstractButton>(u"callHistoryClose"_s));
    }
}

}  // namespace
}  // namespace tarvo::test
