/*
 * Checks how DhController pins a peer's key, when it lets a peer be written to without a seal, and
 * how it finds peers with sealed history. The answers rest on the module "vex-dh-p256" (peers,
 * cloud_peers, previous_peers), on the key the server publishes and on the messages in the client.
 * Tests that need a special state edit the module, then reopen the account so that the controller
 * reads it, and unlock again where an own key is needed.
 */
#include <gtest/gtest.h>
#include <QCoroTask>

#include "tarvo_messenger/l10n.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::DhFixture;
using test::expectDhError;
using test::kKeyPassword;

TEST_F(DhFixture, TrustPinsTheServersKeyAndRemembersTheOldOne) {
    // alice has no key yet, so trust stops with s147 before the question of which key bob has
    // comes up.
    const DhError locked = expectDhError(alice.dh->trust(u"bob"_s, strayKey()));
    EXPECT_EQ(locked.localizedText(), l10n::text("s147"));

    await(alice.dh->create(kKeyPassword));
    await(bob.dh->create(kKeyPassword));
    const QString bobKey = *bob.dh->ownPublic();
    // The key offered is bob's real one, so it can only be the peer id, empty or alice's own, that
    // is refused.
    for (const QString& peer : {u""_s, u"alice"_s}) {
        EXPECT_EQ(expectDhError(alice.dh->trust(peer, bobKey)).localizedText(), l10n::text("s147"));
    }
    // A key is pinned only if the server publishes it for that peer. bob has a different one and
    // carol has none; both end in s149.
    const DhError other = expectDhError(alice.dh->trust(u"bob"_s, strayKey()));
    EXPECT_EQ(other.localizedText(), l10n::text("s149"));
    EXPECT_EQ(other.kind(), DhError::Kind::Keys);
    EXPECT_EQ(expectDhError(alice.dh->trust(u"carol"_s, strayKey())).localizedText(), l10n::text("s149"));
    EXPECT_FALSE(alice.dh->enabled(u"bob"_s));

    ordered_json state = alice.dhModule();
    state["cloud_peers"] = {"bob", "carol"};
    alice.setModule(u"vex-dh-p256"_s, state);
    alice.reopen();
    await(alice.dh->unlock(kKeyPassword));
    await(alice.dh->trust(u"bob"_s, bobKey));
    EXPECT_EQ(alice.dh->pinnedKey(u"bob"_s), bobKey);
    // Pinning takes bob off the cloud list and leaves carol on it. As he had no pinned key before,
    // no previous_peers entry is made.
    EXPECT_EQ(alice.dhModule().at("cloud_peers"), ordered_json::array({"carol"}));
    EXPECT_FALSE(alice.dhModule().contains("previous_peers"));

    // Trusting the same key again keeps the earlier keys as they are.
    await(alice.dh->trust(u"bob"_s, bobKey));
    EXPECT_FALSE(alice.dhModule().contains("previous_peers"));

    // bob's key changes; the new one is pinned and the old one kept once.
    const QString next = strayKey();
    // Starting from bobKey, pinning next stores [bobKey], going back to bobKey stores [bobKey,
    // next], and pinning next again adds nothing because bobKey is already there. The list may
    // therefore contain the key that is pinned now.
    for (const QString& key : {next, bobKey, next}) {
        // The server has to publish the key first, or trust would refuse it with s149.
        setServerKey("bob", key);
        await(alice.dh->trust(u"bob"_s, key));
    }
    EXPECT_EQ(alice.dh->pinnedKey(u"bob"_s), next);
    EXPECT_EQ(alice.dh->previousPeerKeys(u"bob"_s), (QStringList{bobKey, next}));
}

TEST_F(DhFixture, TrustWaitsForQueuedDirectMessages) {
    await(alice.dh->create(kKeyPassword));
    await(bob.dh->create(kKeyPassword));
    ordered_json state = alice.dhModule();
    // As a cloud peer bob can be sent an unsealed message, which is what has to be waiting when
    // trust is called.
    state["cloud_peers"] = {"bob"};
    alice.setModule(u"vex-dh-p256"_s, state);
    alice.reopen();
    await(alice.dh->unlock(kKeyPassword));
    const MessagePipeline plain = await(alice.dh->outgoing(u"bob"_s, {}, {}));
    // There is no flush, so the message stays in the outbox.
    await(alice.client->enqueue(u"bob"_s, MessageDraft("hi", u"text/plain"_s), plain, {}));

    const DhError queued = expectDhError(alice.dh->trust(u"bob"_s, *bob.dh->ownPublic()));
    EXPECT_EQ(queued.localizedText(), l10n::text("s150"));
    // The refusal comes before anything is pinned.
    EXPECT_FALSE(alice.dh->enabled(u"bob"_s));
}

TEST_F(DhFixture, CloudUseNeedsAPlainPeerWithoutSealedHistory) {
    pairUp(false);
    alice.send(u"bob"_s, u"sealed"_s);
    await(bob.client->synchronize());

    struct Case {
        const char* name;
        QString peer;
        bool allowed;
    };
    // carol has no key; bob has a pinned key and sealed history.
    const Case cases[] = {
        {"plain peer", u"carol"_s, true}, {"blank in id", u"car ol"_s, false}, {"own id", u"alice"_s, false},
        {"pinned key", u"bob"_s, false},  {"empty id", u""_s, false},
    };
    for (const Case& c : cases) EXPECT_EQ(alice.dh->canUseCloud(c.peer), c.allowed) << c.name;

    // Sealed history alone: bob forgets alice's pinned key but keeps her message.
    ordered_json state = bob.dhModule();
    // With the pinned key gone, the message from alice is the only thing left that can rule out
    // cloud use. No unlock follows the reopen, as these questions need no open key.
    state["peers"] = ordered_json::object();
    bob.setModule(u"vex-dh-p256"_s, state);
    bob.reopen();
    EXPECT_TRUE(bob.dh->hasEncryptedHistory(u"alice"_s));
    EXPECT_FALSE(bob.dh->canUseCloud(u"alice"_s));
    EXPECT_TRUE(bob.dh->requiresDhFor(u"alice"_s));
    EXPECT_EQ(expectDhError(bob.dh->allowCloud(u"alice"_s)).localizedText(), l10n::text("s142"));
}

// The peers with sealed history are kept per revision of the client.
TEST_F(DhFixture, SealedHistoryFollowsTheClientsCommits) {
    pairUp(false);
    EXPECT_FALSE(bob.dh->hasEncryptedHistory(u"alice"_s));
    alice.send(u"bob"_s, u"sealed"_s);
    // Sending changes the server but not bob's client. The answer may change only when his own
    // synchronize commits the message, and the "no" given before must not outlive that commit.
    EXPECT_FALSE(bob.dh->hasEncryptedHistory(u"alice"_s));
    await(bob.client->synchronize());
    EXPECT_TRUE(bob.dh->hasEncryptedHistory(u"alice"_s));
    EXPECT_FALSE(bob.dh->hasEncryptedHistory(u"carol"_s));
}

TEST_F(DhFixture, OverlappingKeyOperationsKeepEachOthersChanges) {
    await(alice.dh->create(kKeyPassword));
    await(bob.dh->create(kKeyPassword));
    // Both start before either finishes; each waits on the server first.
    QCoro::Task<void> trusting = alice.dh->trust(u"bob"_s, *bob.dh->ownPublic());
    QCoro::Task<void> allowing = alice.dh->allowCloud(u"carol"_s);
    // Awaited in reverse order of their start. If either operation wrote back the module as it was
    // before its wait, the one finishing later would wipe out the other's change.
    await(std::move(allowing));
    await(std::move(trusting));
    EXPECT_TRUE(alice.dh->enabled(u"bob"_s));
    EXPECT_TRUE(alice.dh->cloudAllowed(u"carol"_s));
    // Reopening shows that both changes reached the stored module and not just the controller's
    // memory.
    alice.reopen();
    EXPECT_TRUE(alice.dh->enabled(u"bob"_s));
    EXPECT_TRUE(alice.dh->cloudAllowed(u"carol"_s));
}

}  // namespace
}  // namespace tarvo
