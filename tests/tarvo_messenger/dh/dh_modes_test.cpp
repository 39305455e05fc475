/*
 * Checks which pipeline a conversation gets from the chat's recorded mode, the pinned and
 * published keys, and the state of the own key. modeFor reads the directory record, and outgoing
 * turns its result into a sealed or an unsealed pipeline or refuses. Most refusals are of kind
 * Keys; a server key that differs from the pinned one is of kind Verify. Several tests walk
 * through one obstacle after another, undoing each before the next, so the order of their steps
 * matters.
 */
#include <gtest/gtest.h>

#include "message_pipeline/dh/dh_format.h"
#include "message_pipeline/dh/dh_transform.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/fake_keys.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using test::await;
using test::DhAccount;
using test::DhFixture;
using test::expectDhError;
using test::FakeResponse;
using test::kDhChat;
using test::kKeyPassword;

const QString kGroup = u"11111111111111111111111111111111"_s;

// Leaves out the id that the fixture's records carry; the chat is found by its key in the
// directory.
ordered_json directRecord(const char* creator, const char* peer, const char* mode) {
    return {{"type", "direct"}, {"mode", mode}, {"creator_id", creator}, {"peer_id", peer}};
}

// The key the pipeline's sealing transform seals to, empty for an unsealed pipeline.
QString sealsTo(const MessagePipeline& pipeline) {
    if (pipeline.outgoingTransforms().isEmpty()) return {};
    const auto* transform = dynamic_cast<const DhTransform*>(pipeline.outgoingTransforms().front().get());
    // The question mark equals neither a key nor the empty text, so a pipeline that starts with
    // some other transform fails either comparison.
    return transform ? transform->peerKey() : u"?"_s;
}

TEST_F(DhFixture, ModeForReadsTheChatRecord) {
    struct Case {
        const char* name;
        ordered_json record;  // null: no record
        std::optional<ChatMode> mode;
        const char* error;  // a DhError key, or nullptr
    };
    // A group or channel is accepted in cloud mode and refused in dh or otp mode. A direct record
    // must name exactly alice and bob, in either role, before its mode counts. The otp row
    // resolves to a mode here, even though outgoing later refuses such a chat when no pad is
    // selected.
    const Case cases[] = {
        {"group in cloud mode", {{"type", "group"}, {"mode", "cloud"}}, ChatMode::Cloud, nullptr},
        {"group in dh mode", {{"type", "group"}, {"mode", "dh"}}, std::nullopt, "s151"},
        {"channel in otp mode", {{"type", "channel"}, {"mode", "otp"}}, std::nullopt, "s151"},
        {"no record", nullptr, std::nullopt, "s152"},
        {"alice and carol", directRecord("alice", "carol", "dh"), std::nullopt, "s152"},
        {"bob and carol", directRecord("carol", "bob", "dh"), std::nullopt, "s152"},
        {"unknown mode", directRecord("alice", "bob", "secret"), std::nullopt, "s153"},
        {"dh, bob created", directRecord("bob", "alice", "dh"), ChatMode::Dh, nullptr},
        {"otp", directRecord("alice", "bob", "otp"), ChatMode::Otp, nullptr},
        {"cloud", directRecord("alice", "bob", "cloud"), ChatMode::Cloud, nullptr},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, so the record of the previous row cannot answer for the "no
        // record" one.
        ordered_json directory{{"chats", ordered_json::object()}};
        if (!c.record.is_null()) directory["chats"][kGroup.toStdString()] = c.record;
        alice.setModule(u"directory-v1"_s, directory);
        if (!c.error) {
            EXPECT_EQ(alice.dh->modeFor(kGroup, u"bob"_s), c.mode) << c.name;
            continue;
        }
        try {
            alice.dh->modeFor(kGroup, u"bob"_s);
            ADD_FAILURE() << c.name;
        } catch (const DhError& e) {
            EXPECT_EQ(e.localizedText(), l10n::text(c.error)) << c.name;
            EXPECT_EQ(e.kind(), DhError::Kind::Keys) << c.name;
        }
    }
    // No chat id means a legacy conversation, which has no mode; this is not the error that an
    // unknown chat id gives.
    EXPECT_EQ(alice.dh->modeFor({}, u"bob"_s), std::nullopt);
}

TEST_F(DhFixture, AGroupInDhModeIsRefusedBothWays) {
    alice.setChatRecord(kGroup, {{"type", "group"}, {"mode", "dh"}});
    EXPECT_EQ(expectDhError(alice.dh->outgoing(u"community:"_s + kGroup, {}, kGroup)).localizedText(),
              l10n::text("s151"));
    // Made by hand and never sent. The content has no transforms, so it is the chat's mode that
    // stops the decoding; kDhChat merely serves as some message id.
    const ordered_json message{{"sender_id", "bob"},
                               {"recipient_id", "community:" + kGroup.toStdString()},
                               {"chat_id", kGroup.toStdString()},
                               {"client_message_id", kDhChat.toStdString()},
                               {"content", {{"version", 1}, {"content_type", "text/plain"}, {"body", "aGk="}}}};
    EXPECT_EQ(expectDhError(alice.dh->decode(message)).localizedText(), l10n::text("s151"));
}

TEST_F(DhFixture, ALegacyPeerOfAnAccountWithAKeyNeedsSealingUntilCloudIsAllowed) {
    await(alice.dh->create(kKeyPassword));
    // Bob has no key and there is no chat id. Alice's own key is enough to stop the message from
    // leaving unsealed.
    const DhError refused = expectDhError(alice.dh->outgoing(u"bob"_s, {}, {}));
    EXPECT_EQ(refused.localizedText(), l10n::text("s156"));
    EXPECT_EQ(refused.kind(), DhError::Kind::Keys);

    await(alice.dh->allowCloud(u"bob"_s));
    EXPECT_TRUE(alice.dh->cloudAllowed(u"bob"_s));
    alice.send(u"bob"_s, u"in the clear"_s);
    const ordered_json received = bob.receiveLast();
    EXPECT_TRUE(received.at("content").at("transforms").empty());
    // Bob never made a key, and an unsealed message does not need one.
    EXPECT_EQ(await(bob.dh->decode(received)), u"in the clear"_s);
}

TEST_F(DhFixture, OutgoingInADhChatNeedsReadyKeys) {
    alice.setChatRecord(kDhChat, directRecord("alice", "bob", "dh"));
    EXPECT_EQ(expectDhError(alice.dh->outgoing(u"bob"_s, {}, kDhChat)).localizedText(), l10n::text("s155"));

    pairUp(true);
    const QString bobKey = *bob.dh->ownPublic();
    EXPECT_EQ(sealsTo(await(alice.dh->outgoing(u"bob"_s, {}, kDhChat))), bobKey);

    // The server now offers another key for bob than the one alice pinned. Sending stops instead
    // of following the server or silently keeping the pinned key.
    setServerKey("bob", strayKey());
    const DhError changed = expectDhError(alice.dh->outgoing(u"bob"_s, {}, kDhChat));
    EXPECT_EQ(changed.localizedText(), l10n::text("dh_peer_changed"));
    EXPECT_EQ(changed.kind(), DhError::Kind::Verify);
    // Put back so that the next refusal has a single cause; the same is done with alice's key
    // below.
    setServerKey("bob", bobKey);

    const QString aliceKey = *alice.dh->ownPublic();
    setServerKey("alice", strayKey());
    EXPECT_EQ(expectDhError(alice.dh->outgoing(u"bob"_s, {}, kDhChat)).localizedText(), l10n::text("dh_own_changed"));
    setServerKey("alice", aliceKey);

    alice.reopen();
    EXPECT_EQ(expectDhError(alice.dh->outgoing(u"bob"_s, {}, kDhChat)).localizedText(), l10n::text("s157"));
    await(alice.dh->unlock(kKeyPassword));
    // The rotation fails, yet it stays recorded as pending. Sending is then refused although the
    // key is unlocked and both server keys match.
    EXPECT_THROW(await(alice.dh->rotate(u"wrong password"_s, kKeyPassword)), ApiException);
    EXPECT_EQ(expectDhError(alice.dh->outgoing(u"bob"_s, {}, kDhChat)).localizedText(),
              l10n::text("dh_rotation_pending"));
}

TEST_F(DhFixture, AnUnreachableKeyServerStillSealsToThePinnedKey) {
    // The waiting limit of 300 ms is a fifth of the 1500 ms by which the scripted answer is
    // delayed, so that look-up times out.
    DhAccount dana{server, u"dana"_s, ReplyLimits{.headTimeout = 300ms, .pieceTimeout = 300ms}};
    await(dana.dh->create(kKeyPassword));
    await(bob.dh->create(kKeyPassword));
    const QString bobKey = *bob.dh->ownPublic();
    await(dana.dh->trust(u"bob"_s, bobKey));
    dana.setChatRecord(kDhChat, directRecord("dana", "bob", "dh"));

    FakeResponse late = FakeResponse::error(500, "late");
    late.delayBeforeHead = 1500ms;
    const std::string danaKey = serverKey("dana");
    const FakeResponse danaAnswer = FakeResponse::json(
        {{"_id", "dana"}, {"public_key", danaKey}, {"fingerprint", test::FakeKeys::fingerprint(danaKey)}});
    // Scripted answers are used in order. In the first round the look-up of dana's own key gets
    // the late answer; in the second that one is answered at once and bob's look-up is late.
    // Silence, unlike a different key, does not block sealing to the pinned key.
    for (const bool ownLookUpAnswered : {false, true}) {
        if (ownLookUpAnswered) server.script("GET", "/api/v1/keys", danaAnswer);
        server.script("GET", "/api/v1/keys", late);
        EXPECT_EQ(sealsTo(await(dana.dh->outgoing(u"bob"_s, {}, kDhChat))), bobKey) << ownLookUpAnswered;
    }
}

TEST_F(DhFixture, OutgoingFollowsTheChatMode) {
    alice.setChatRecord(kGroup, {{"type", "group"}, {"mode", "cloud"}});
    alice.setChatRecord(kDhChat, directRecord("alice", "bob", "otp"));
    // With a key in place, the unsealed pipeline for the group follows from its cloud mode and not
    // from a missing key.
    await(alice.dh->create(kKeyPassword));
    EXPECT_EQ(sealsTo(await(alice.dh->outgoing(u"community:"_s + kGroup, {}, kGroup))), QString());
    // No pad is selected for the chat.
    const DhError pad = expectDhError(alice.dh->outgoing(u"bob"_s, {}, kDhChat));
    EXPECT_EQ(pad.localizedText(), l10n::text("s154"));
    EXPECT_EQ(pad.kind(), DhError::Kind::Keys);
}

}  // namespace
}  // namespace tarvo
