// Sealed chats: two people make their keys and check each other's in the key
// dialog, a sealed message opens again where it failed once the keys are
// unlocked, and the history search finds it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <string>

#include "tarvo_messenger/keys/dh_dialog_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tests/journeys/journey_world.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

QString keyPassword(const Person& person) {
    return person.name() + u" key passphrase"_s;
}

QString stepName(DhStep step) {
    return u"dhStep%1"_s.arg(int(step));
}

class SealedJourney : public JourneyTest {
protected:
    // The key dialog from the open chat's toolbar.
    void openKeys(Person& person) {
        person.useToolbar("s087");
        person.find<QWidget>(u"dhDialog"_s, u"the key dialog"_s);
    }

    void press(Person& person, DhButton button) {
        person.click(person.find<QAbstractButton>(u"dhButton%1"_s.arg(int(button))));
    }

    void type(Person& person, DhField field, const QString& text) {
        person.typeInto(u"dhField%1"_s.arg(int(field)), text);
    }

    // The key dialog's bottom action.
    void act(Person& person) {
        person.click(person.find<QAbstractButton>(u"keyFlowAction"_s, u"the key dialog's action"_s));
    }

    // Leaves the key dialog with its back arrow: to the first step, then out.
    void closeKeys(Person& person) {
        if (!person.visibleWidget(stepName(DhStep::Home))) {
            person.click(person.find<QAbstractButton>(u"keyFlowBack"_s, u"the key dialog's back arrow"_s));
            person.find<QWidget>(stepName(DhStep::Home), u"the key dialog's first step"_s);
        }
        person.click(person.find<QAbstractButton>(u"keyFlowBack"_s, u"the key dialog's back arrow"_s));
        person.waitUntil([&] { return !person.visibleWidget(u"dhDialog"_s); },
                         person.name() + u"'s key dialog closes"_s);
    }

    // Creates the person's key in the open chat; answers the fingerprint the dialog shows for it.
    QString createKeys(Person& person) {
        openKeys(person);
        press(person, DhButton::Create);
        type(person, DhField::Password, keyPassword(person));
        type(person, DhField::Confirmation, keyPassword(person));
        act(person);
        person.find<QWidget>(stepName(DhStep::Success), u"the new key's success step"_s);
        const QString fingerprint = person.find<QLabel>(u"own-fingerprint"_s, u"the new key's fingerprint"_s)->text();
        if (fingerprint.size() != 64) log.fail(person.name() + u"'s key shows the fingerprint "_s + fingerprint);
        return fingerprint;
    }

    // On the dialog's check of the contact's key: compares the fingerprint
    // with the one the contact reads out, ticks that it matches and trusts it.
    void trustPeer(Person& person, const QString& peerFingerprint) {
        auto* shown = person.find<QLabel>(u"peer-fingerprint"_s, u"the contact's fingerprint"_s);
        if (shown->text() != peerFingerprint) {
            log.fail(person.name() + u" sees the contact's fingerprint "_s + shown->text() + u", not "_s +
                     peerFingerprint);
        }
        if (person.visibleWidget(u"dhPeerChanged"_s)) log.fail(person.name() + u" is told the key changed"_s);
        auto* compared = person.find<QWidget>(stepName(DhStep::Verify))->findChild<QCheckBox*>();
        if (!compared) log.fail(u"the key check has no box to tick"_s);
        person.click(compared);
        act(person);
        person.waitUntil([&] { return !person.visibleWidget(u"dhDialog"_s); },
                         person.name() + u"'s key dialog closes after trusting"_s);
    }

    // alice starts a sealed chat with bob; both make their keys and check
    // each other's in the key dialog; alice writes messages, sent sealed,
    // and bob reads them.
    void sealedChat(Person& alice, Person& bob, const QStringList& messages) {
        registerBoth(alice, bob);

        log.step(u"alice starts a sealed chat with bob and makes her key"_s);
        alice.focusWindow();
        alice.startChat(u"bob"_s, u"dh"_s);
        const QString aliceFingerprint = createKeys(alice);
        closeKeys(alice);  // bob has no key to check yet

        log.step(u"bob makes his key in the sealed chat and checks alice's"_s);
        bob.focusWindow();
        bob.openChatRow(u"alice"_s);
        const QString bobFingerprint = createKeys(bob);
        act(bob);  // the success step goes on to check the contact's key
        trustPeer(bob, aliceFingerprint);

        log.step(u"alice checks bob's key"_s);
        alice.focusWindow();
        openKeys(alice);
        press(alice, DhButton::VerifyPeer);
        trustPeer(alice, bobFingerprint);

        log.step(u"alice writes sealed messages"_s);
        for (const QString& text : messages) {
            alice.send(text);
            alice.waitForMessage(text);
        }

        log.step(u"bob reads them"_s);
        bob.focusWindow();
        for (const QString& text : messages) bob.waitForMessage(text);

        // What went over the wire was sealed.
        int sent = 0;
        for (const RecordedRequest& request : server->requestsTo("/api/v1/messages")) {
            if (request.method != "POST") continue;
            ++sent;
            EXPECT_NE(request.body.find("vex-dh-p256"), std::string::npos) << request.body;
            for (const QString& text : messages) {
                EXPECT_EQ(request.body.find(text.toStdString()), std::string::npos) << request.body;
            }
        }
        EXPECT_EQ(sent, messages.size());
    }
};

TEST_F(SealedJourney, ASealedBubbleOpensInPlaceOnceTheKeysAreUnlockedAfterARestart) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    const QString secret = u"The orchard gate code is 4711"_s;
    sealedChat(alice, bob, {secret});

    log.step(u"bob's program starts again with his key locked"_s);
    bob.stop();
    bob.start();
    bob.openChatRow(u"alice"_s);
    const QPointer<QWidget> bubble = bob.bubbleShowing(u"openFailure"_s);
    // The bubble may drop its failure line once it opens.
    const QPointer<QLabel> failure = bubble->findChild<QLabel*>(u"openFailure"_s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), l10n::tr("s167"));
    EXPECT_FALSE(bob.shownMessages().contains(secret));

    log.step(u"bob unlocks his key through the bubble's key button"_s);
    auto* keys = bubble->findChild<QAbstractButton*>(u"keysButton"_s);
    ASSERT_TRUE(keys);
    bob.click(keys);
    bob.find<QWidget>(u"dhDialog"_s, u"the key dialog"_s);
    press(bob, DhButton::Unlock);
    type(bob, DhField::Password, keyPassword(bob));
    act(bob);
    // Unlocking goes on to the contact's key, still the one bob trusted.
    bob.find<QLabel>(u"peer-fingerprint"_s, u"alice's fingerprint after unlocking"_s);
    EXPECT_FALSE(bob.visibleWidget(u"dhPeerChanged"_s));
    closeKeys(bob);

    log.step(u"the same bubble opens the message without reopening the chat"_s);
    QWidget* opened = bob.bubbleOf(secret);
    EXPECT_EQ(opened, bubble.data());
    EXPECT_TRUE(!failure || !failure->isVisible());
}

TEST_F(SealedJourney, TheHistorySearchFindsASealedMessageByAWordAndOpensItsChatThere) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    const QString secret = u"The orchard gate code is 4711"_s;
    sealedChat(alice, bob, {secret, u"See you at noon"_s, u"Bring the ladder"_s});

    log.step(u"bob leaves the chat and searches his history for a word"_s);
    bob.closeChat();
    bob.useToolbar("tools_search");
    bob.find<QWidget>(u"historyBrowser"_s, u"the history search"_s);
    bob.typeInto(u"query"_s, u"ORCHARD"_s);
    bob.click(bob.find<QAbstractButton>(u"search"_s, u"the search button"_s));
    auto* hits = bob.find<QListView>(u"hits"_s, u"the search hits"_s);
    bob.waitUntil([&] { return bob.visibleWidget(u"scanned"_s) && !bob.visibleWidget(u"progress"_s); },
                  u"bob's search ends"_s);
    ASSERT_EQ(hits->model()->rowCount(), 1);
    const QModelIndex hit = hits->model()->index(0, 0);
    EXPECT_EQ(hit.data(Qt::DisplayRole).toString(), secret);
    EXPECT_TRUE(hit.data(Qt::ToolTipRole).toString().contains(u"alice"_s))
        << hit.data(Qt::ToolTipRole).toString().toStdString();
    EXPECT_FALSE(bob.visibleWidget(u"error"_s));

    log.step(u"bob picks the hit and its chat opens at the message"_s);
    QTest::mouseClick(hits->viewport(), Qt::LeftButton, {}, hits->visualRect(hit).center());
    bob.waitUntil([&] { return !bob.visibleWidget(u"historyBrowser"_s) && bob.showsChat(u"alice"_s); },
                  u"the hit opens the chat with alice"_s);
    bob.waitForMessage(secret);
}

}  // namespace
}  // namespace tarvo::test
