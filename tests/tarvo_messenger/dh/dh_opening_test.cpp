/*
 * Checks how DhController opens what alice and bob send each other through a fake server, which
 * error a message gets when it does not fit its chat or the keys, and what is remembered between
 * calls. After pairUp, or after both sides have loaded the same pad, one account sends,
 * receiveLast hands the other the message as JSON, and decode, inspectText or inspectFile opens
 * it. decode may answer from a cache that lasts until the key state changes and announces what it
 * newly opens through messageOpened; the inspect calls open without a signal.
 */
#include <gtest/gtest.h>

#include <functional>

#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/otp_controller.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_otp_service.h"
#include "tests/support/otp_pad_files.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::DhFixture;
using test::expectDhError;
using test::kDhChat;
using test::kKeyPassword;
using test::kOtherKeyPassword;

const QString kCloudChat = u"22222222222222222222222222222222"_s;
const char kFileType[] = "application/vnd.tarvo.file+json";

class DhOpening : public DhFixture {
protected:
    // Counts bob's opened-message signals.
    void countReadable() {
        // Bound to the controller bob.dh points to now, so earlier signals are not counted. Call
        // it once per test: a second call would connect a second lambda and count each signal
        // twice.
        QObject::connect(bob.dh.get(), &DhController::messageOpened, [this](const ordered_json&) { ++readable; });
    }

    int readable = 0;
};

TEST_F(DhOpening, TwoChatsOpenEndToEndThroughTheServer) {
    pairUp(true);
    countReadable();
    alice.send(u"bob"_s, u"in the dh chat"_s, kDhChat);
    const ordered_json inChat = bob.receiveLast();
    alice.send(u"bob"_s, u"without a chat"_s);
    const ordered_json direct = bob.receiveLast();

    EXPECT_EQ(inChat.at("chat_id"), kDhChat.toStdString());
    EXPECT_EQ(inChat.at("content").at("transforms").at(0).at("id"), "vex-dh-p256");
    // Passes for a message with no chat_id as well as for one with an empty chat_id; the contains
    // check comes first because at() throws on a missing member.
    EXPECT_FALSE(direct.contains("chat_id") && !direct.at("chat_id").get<std::string>().empty());
    EXPECT_EQ(await(bob.dh->decode(inChat)), u"in the dh chat"_s);
    EXPECT_EQ(await(bob.dh->decode(direct)), u"without a chat"_s);
    EXPECT_EQ(readable, 2);

    // Cached: the same message is not opened again, nor announced again.
    EXPECT_EQ(await(bob.dh->decode(inChat)), u"in the dh chat"_s);
    // inspectText returns the text without emitting messageOpened, so the count is still 2 after
    // it.
    EXPECT_EQ(await(bob.dh->inspectText(direct)), u"without a chat"_s);
    EXPECT_EQ(readable, 2);

    // The sender opens her own copies with the same keys.
    await(alice.client->synchronize());
    // The message without a chat was sent last, so back() is that one and not the copy from the dh
    // chat.
    const ordered_json own = alice.client->snapshot().at("messages").back();
    EXPECT_EQ(await(alice.dh->decode(own)), u"without a chat"_s);
}

// One good message is the base, and each case spoils a copy of it in a single respect, so the
// expected error names the check that stopped it. The kind matters as much as the text: Keys,
// Verify and History are told apart here.
TEST_F(DhOpening, RefusesMessagesThatDoNotFitTheChatOrTheKeys) {
    pairUp(true);
    bob.setChatRecord(kCloudChat, {{"type", "direct"}, {"mode", "cloud"}, {"creator_id", "alice"}, {"peer_id", "bob"}});
    alice.send(u"bob"_s, u"sealed"_s, kDhChat);
    const ordered_json sealed = bob.receiveLast();
    const ordered_json plainContent{
        {"version", 1}, {"content_type", "text/plain"}, {"body", "aGk="}, {"transforms", ordered_json::array()}};

    // change edits the copy in place, key is the l10n key of the expected text, and name only
    // labels a failure.
    struct Case {
        const char* name;
        std::function<void(ordered_json&)> change;
        const char* key;
        DhError::Kind kind;
    };
    const Case cases[] = {
        {"unsealed in a dh chat", [&](ordered_json& m) { m["content"] = plainContent; }, "s165", DhError::Kind::Keys},
        {"unsealed from a pinned peer without chat",
         [&](ordered_json& m) {
             // Taken out of the dh chat, the message has only alice's pinned key left as a reason
             // to demand a seal; the error is the same s165.
             m.erase("chat_id");
             m["content"] = plainContent;
         },
         "s165", DhError::Kind::Keys},
        {"sealed in a cloud chat", [](ordered_json& m) { m["chat_id"] = kCloudChat.toStdString(); }, "s166",
         DhError::Kind::Keys},
        {"sealed by a peer without pinned key",
         [](ordered_json& m) {
             // Without chat_id the chat record plays no part, so what fails is the lookup of a
             // pinned key for carol, whom bob never trusted.
             m.erase("chat_id");
             m["sender_id"] = "carol";
         },
         "s168", DhError::Kind::Verify},
        {"two transforms",
         [](ordered_json& m) {
             // The second entry is an exact copy of a valid one, so it is the number of transforms
             // that is refused, not their content.
             auto& transforms = m["content"]["transforms"];
             transforms.push_back(transforms.at(0));
         },
         "s169", DhError::Kind::Keys},
        {"sealed to an unknown own key",
         [&](ordered_json& m) {
             // A key bob does not own gives kind History, not Keys: the message may belong to a
             // key he used earlier.
             m["content"]["transforms"][0]["metadata"]["recipient_key"] = strayKey().toStdString();
         },
         "dh_old_history", DhError::Kind::History},
        {"sealed by an unknown peer key",
         [&](ordered_json& m) { m["content"]["transforms"][0]["metadata"]["sender_key"] = strayKey().toStdString(); },
         "dh_peer_changed", DhError::Kind::Verify},
        {"id of another message", [](ordered_json& m) { m["id"] = std::string(64, 'a'); }, "s170", DhError::Kind::Keys},
        {"altered body", [](ordered_json& m) { m["content"]["body"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; }, "s171",
         DhError::Kind::Keys},
        {"moved to another message",
         [](ordered_json& m) {
             // With the id left in place a mismatch would already end in s170, as in the case
             // above. Erasing it lets the message get as far as the opening, which then fails like
             // an altered body because the seal belongs to the original client_message_id.
             m.erase("id");
             m["client_message_id"] = std::string(32, 'b');
         },
         "s171", DhError::Kind::Keys},
    };
    for (const Case& c : cases) {
        // Several cases keep the original id yet expect different errors, so a cached failure must
        // not be found by the id alone.
        ordered_json message = sealed;
        c.change(message);
        const DhError e = expectDhError(bob.dh->decode(message));
        EXPECT_EQ(e.localizedText(), l10n::text(c.key)) << c.name;
        EXPECT_EQ(e.kind(), c.kind) << c.name;
    }

    // A malformed message map fails with its own error.
    for (const char* key : {"sender_id", "content"}) {
        // Here the message is not even readable as a message, so the error is a FormatError and
        // expectDhError would not fit.
        ordered_json message = sealed;
        message.erase(key);
        EXPECT_THROW(await(bob.dh->decode(message)), FormatError) << key;
    }

    // Reopening leaves bob's key locked. The unaltered message was not decoded before in this
    // test, so no cached text can hide the s167.
    bob.reopen();
    EXPECT_EQ(expectDhError(bob.dh->decode(sealed)).localizedText(), l10n::text("s167"));
}

TEST_F(DhOpening, OpensFileDescriptorsOnlyWhenAskedFor) {
    pairUp(true);
    // The draft needs its own content type, so the steps are taken one by one: outgoing chooses
    // the pipeline for bob and this chat, enqueue stores the message with it, and flush sends it.
    const MessagePipeline pipeline = await(alice.dh->outgoing(u"bob"_s, {}, kDhChat));
    await(alice.client->enqueue(u"bob"_s, MessageDraft(R"({"name":"a.txt"})", QString::fromLatin1(kFileType)), pipeline,
                                kDhChat));
    await(alice.client->flush());
    const ordered_json file = bob.receiveLast();
    alice.send(u"bob"_s, u"just text"_s, kDhChat);
    const ordered_json text = bob.receiveLast();

    // decode does not fail on a file descriptor; it returns a notice that names the content type,
    // and only inspectFile hands out the JSON.
    EXPECT_EQ(await(bob.dh->decode(file)), l10n::tr("s014", {QString::fromLatin1(kFileType)}));
    EXPECT_EQ(await(bob.dh->inspectFile(file)), uR"({"name":"a.txt"})"_s);
    EXPECT_EQ(expectDhError(bob.dh->inspectFile(text)).localizedText(), l10n::text("s171"));
}

TEST_F(DhOpening, AFailedDecodeStaysCachedUntilTheKeyStateChanges) {
    pairUp(true);
    countReadable();
    alice.send(u"bob"_s, u"sealed"_s, kDhChat);
    const ordered_json message = bob.receiveLast();
    // Kept so that the very same record can be put back later; then the mode is the only thing
    // that ever differs.
    const ordered_json dhRecord = bob.client->moduleSnapshot(u"directory-v1"_s).at("chats").at(kDhChat.toStdString());

    // bob's record of the chat says "cloud" at first.
    ordered_json cloud = dhRecord;
    cloud["mode"] = "cloud";
    bob.setChatRecord(kDhChat, cloud);
    EXPECT_EQ(expectDhError(bob.dh->decode(message)).localizedText(), l10n::text("s166"));

    bob.setChatRecord(kDhChat, dhRecord);
    // Correcting the chat record does not move the key state, so decode still repeats the cached
    // s166, although the message could be opened by now, as inspectText shows.
    EXPECT_EQ(expectDhError(bob.dh->decode(message)).localizedText(), l10n::text("s166"));
    EXPECT_EQ(await(bob.dh->inspectText(message)), u"sealed"_s);  // not cached
    EXPECT_EQ(readable, 0);

    const qint64 revision = bob.dh->revision();
    // Trusting the key bob already uses for alice still raises the revision, and with that the
    // cached failure is dropped.
    await(bob.dh->trust(u"alice"_s, *alice.dh->ownPublic()));
    EXPECT_GT(bob.dh->revision(), revision);
    EXPECT_EQ(await(bob.dh->decode(message)), u"sealed"_s);
    EXPECT_EQ(readable, 1);
}

TEST_F(DhOpening, HistoryOfOlderKeysOpensAfterUnlockingThem) {
    pairUp(false);
    // Sealed to alice's first key, which her rotation below replaces.
    bob.send(u"alice"_s, u"to the first key"_s);
    const ordered_json message = alice.receiveLast();
    const QString firstKey = *alice.dh->ownPublic();

    // Both replace their keys; alice verifies bob's new one.
    await(alice.dh->rotate(QString::fromStdString(test::kAccountPassword), kOtherKeyPassword));
    await(bob.dh->rotate(QString::fromStdString(test::kAccountPassword), kOtherKeyPassword));
    // Has to come after bob's rotation, since trust accepts only the key the server publishes for
    // him at that moment.
    await(alice.dh->trust(u"bob"_s, *bob.dh->ownPublic()));

    const DhError old = expectDhError(alice.dh->decode(message));
    EXPECT_EQ(old.localizedText(), l10n::text("dh_old_history"));
    EXPECT_EQ(old.kind(), DhError::Kind::History);
    // The archived vault is still sealed with the password it was made with, so the password of
    // the new key does not open it.
    EXPECT_ANY_THROW(await(alice.dh->unlockHistory(firstKey, kOtherKeyPassword)));

    const qint64 revision = alice.dh->revision();
    await(alice.dh->unlockHistory(firstKey, kKeyPassword));
    // The higher revision also discards the dh_old_history failure that decode cached above;
    // without it the last line would get that error again.
    EXPECT_GT(alice.dh->revision(), revision);
    EXPECT_TRUE(alice.dh->archivedIdentities().contains(firstKey));
    // bob's old key is among his earlier pinned keys.
    EXPECT_EQ(await(alice.dh->decode(message)), u"to the first key"_s);
}

TEST_F(DhOpening, OneTimePadMessagesOpenAnewEachTime) {
    const QString chat = QString::fromLatin1(test::kPadChat);
    server.withLock([&] { server.chats().addDirect(test::kPadChat, "alice", "bob"); });
    test::PadOptions pad;
    pad.server = server.origin();
    // Both sides import the same pad and select it for the same chat, each naming the other as
    // peer.
    for (test::DhAccount* account : {&alice, &bob}) {
        account->setChatRecord(chat,
                               {{"type", "direct"}, {"mode", "otp"}, {"creator_id", "alice"}, {"peer_id", "bob"}});
        await(account->dh->otp().importPad(test::padFile(pad), kKeyPassword, u"pad.json"_s));
        await(account->dh->otp().select(chat, account == &alice ? u"bob"_s : u"alice"_s, pad.padId));
    }
    countReadable();
    alice.send(u"bob"_s, u"on the pad"_s, chat);
    const ordered_json message = bob.receiveLast();
    EXPECT_EQ(message.at("content").at("transforms").at(0).at("id"), "tarvo-otp");

    EXPECT_EQ(await(bob.dh->decode(message)), u"on the pad"_s);
    EXPECT_EQ(await(bob.dh->decode(message)), u"on the pad"_s);
    // Two decodes gave two signals: pad messages are not cached, unlike the messages in the first
    // test.
    EXPECT_EQ(readable, 2);
    EXPECT_EQ(await(bob.dh->inspectText(message)), u"on the pad"_s);
    EXPECT_EQ(readable, 2);

    // Since nothing was cached, locking the pads is enough to make a message that was read a
    // moment ago unreadable.
    bob.dh->otp().lock();
    EXPECT_EQ(expectDhError(bob.dh->decode(message)).localizedText(), l10n::text("s164"));
}

}  // namespace
}  // namespace tarvo
