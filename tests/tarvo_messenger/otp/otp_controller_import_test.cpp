/*
 * Follows a one-time pad through OtpController: import, unlock, selection for a chat, and sending
 * until its rows are used up. The account's client keeps the controller's state and the outbox,
 * and the fake server hands out the rows. A pad must be imported or unlocked, and selected for the
 * chat, before outgoing gives a sender anything to work with. Refusals thrown by the controller
 * carry a text key, whereas a failure during sending arrives as a PipelineException with its
 * reason in lastError. A restart is played by a second account over the first one's stored data.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/identifiers.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/error_text.h"
#include "tests/tarvo_messenger/otp/otp_controller_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::errorOf;
using test::kOtpChat;
using test::kOtpPassword;
using test::OtpControllerTest;

QString refusal(const char* key) {
    // A refusal names its text by key; the screen localises it when shown.
    return u"StateError: "_s + QLatin1StringView(key);
}

TEST_F(OtpControllerTest, ImportSealsThePadIntoTheModuleAndUnlocksIt) {
    // Longer than a label may be: 100 characters go in, and the record below holds 80.
    const QString label = u"x"_s.repeated(100);
    await(controller.importPad(test::padFile(pad()), kOtpPassword, label));

    const ordered_json& record = controller.pads().at(padId().toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    // Compares names and order, so a field added to the stored record fails here until the list is
    // changed too.
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "label", "users", "rows", "fingerprint", "writer_id", "vault",
                                              "received"}));
    const OtpPad parsed = OtpPad::parse(test::padFile(pad()));
    EXPECT_EQ(record["server"], server.origin().toStdString());
    EXPECT_EQ(record["label"], std::string(80, 'x'));
    EXPECT_EQ(record["users"], ordered_json({"alice", "bob"}));
    EXPECT_EQ(record["rows"], 2);
    EXPECT_EQ(record["fingerprint"], parsed.fingerprint().toStdString());
    EXPECT_TRUE(isValidHexId(fromStd(record["writer_id"].get<std::string>())));
    EXPECT_EQ(record["received"], ordered_json::object());
    EXPECT_TRUE(controller.unlocked().contains(padId()));

    // The material never reaches the disk in the clear.
    const QByteArray stored = *alice->storage.text;
    EXPECT_TRUE(stored.contains("\"otp-v1\""));
    EXPECT_FALSE(stored.contains(test::padMaterial(2, 3).mid(100, 30).toBase64()));
}

TEST_F(OtpControllerTest, RefusedImportsChangeNothing) {
    import(*alice, {});
    // Both the state and the number of writes are kept, because a refused import must not even
    // write the same state again.
    const std::string before = dumpJson(controller.state());
    const int writes = alice->storage.writes;
    struct Case {
        const char* name;
        test::PadOptions options;
        QString error;
        QString password = test::kOtpPassword;
    };
    const QString shortPassword = u"elevenchars"_s;
    // New in both material and id, so neither the s001 nor the s002 refusal stops it and the
    // password check is reached.
    const test::PadOptions newPad{.pattern = 6, .padId = u"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"_s};
    // The order of the checks decides which error wins: the pad's own form, then its server and
    // users, then conflicts with known pads. Known material under a new id gives s001; a known id
    // with other material or users gives s002. The short password has 11 characters, one below the
    // limit, and shows only when nothing else is wrong.
    const Case cases[] = {
        {"other server", {.server = u"https://other.example.org"_s}, refusal("s000")},
        {"without alice", {.users = {u"bob"_s, u"carol"_s}}, refusal("s000")},
        {"same material, other id", {.padId = u"ffffffffffffffffffffffffffffffff"_s}, refusal("s001")},
        {"other material, same id", {.pattern = 4}, refusal("s002")},
        {"other users, same id", {.pattern = 5, .users = {u"alice"_s, u"carol"_s}}, refusal("s002")},
        {"not a pad", {.rows = 0}, u"FormatError: Invalid pad"_s},
        // The key is derived beside the parse, yet a short password is
        // refused only where sealing needs it: after the pad's own checks.
        {"not a pad, short password", {.rows = 0}, u"FormatError: Invalid pad"_s, shortPassword},
        {"other server, short password", {.server = u"https://other.example.org"_s}, refusal("s000"), shortPassword},
        {"new pad, short password", newPad, u"ArgumentError: Password must contain at least 12 characters"_s,
         shortPassword},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { import(*alice, c.options, c.password); }), c.error) << c.name;
    }
    EXPECT_EQ(dumpJson(controller.state()), before);
    EXPECT_EQ(alice->storage.writes, writes);
}

TEST_F(OtpControllerTest, ImportingAgainOnlyUnlocksWithTheFirstPassword) {
    import(*alice, {});
    const std::string before = dumpJson(controller.state());
    controller.lock();
    // For a known pad the password has to open the existing vault. This one is long enough, so it
    // fails on authentication and not on its length, and the pad stays locked.
    EXPECT_THROW(import(*alice, {}, u"another password"_s), crypto::AuthenticationError);
    EXPECT_FALSE(controller.unlocked().contains(padId()));
    import(*alice, {});
    EXPECT_TRUE(controller.unlocked().contains(padId()));
    // The state is the same to the byte, writer id included. A new writer id would no longer match
    // the rows the server has given out for this pad.
    EXPECT_EQ(dumpJson(controller.state()), before);
}

TEST_F(OtpControllerTest, UnlockOpensTheStoredVaultAfterARestart) {
    import(*alice, {});
    // A new controller over the same stored account: every pad is locked.
    test::OtpAccount restarted(server, u"alice"_s, alice->storage.text, alice->storage.files);
    OtpController& later = *restarted.controller;
    // Pad messages that failed to open are opened again on this announcement.
    QSignalSpy announced(&later, &OtpController::padUnlocked);
    EXPECT_TRUE(later.unlocked().isEmpty());
    EXPECT_EQ(errorOf([&] { await(later.unlock(u"ffffffffffffffffffffffffffffffff"_s, kOtpPassword)); }),
              u"StateError: Unknown pad"_s);
    // Unlike the unknown pad above, a wrong password fails inside the vault, so the error is the
    // crypto module's.
    EXPECT_THROW(await(later.unlock(padId(), u"another password"_s)), crypto::AuthenticationError);
    EXPECT_TRUE(later.unlocked().isEmpty());
    EXPECT_EQ(announced.count(), 0);
    await(later.unlock(padId(), kOtpPassword));
    ASSERT_TRUE(later.unlocked().contains(padId()));
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.front().front().toString(), padId());
    // Compared with a fresh parse of the pad file: the vault gives back the pad that went in, not
    // just some pad under its id.
    EXPECT_EQ(later.unlocked().constFind(padId())->fingerprint(), OtpPad::parse(test::padFile(pad())).fingerprint());
}

TEST_F(OtpControllerTest, SelectBindsAChatToAPadOfThePeer) {
    import(*alice, {});
    // The pad belongs to alice and bob, so it cannot serve a chat with carol, and the refusal
    // leaves the chat without a selection.
    EXPECT_EQ(errorOf([&] { await(controller.select(kOtpChat, u"carol"_s, padId())); }), refusal("s003"));
    EXPECT_EQ(controller.selected(kOtpChat), std::nullopt);
    await(controller.select(kOtpChat, u"bob"_s, padId()));
    EXPECT_EQ(controller.selected(kOtpChat), padId());
    // Only the stored text is passed on, so the selection must have been saved there and not just
    // held in memory.
    test::OtpAccount restarted(server, u"alice"_s, alice->storage.text);
    EXPECT_EQ(restarted.controller->selected(kOtpChat), padId());
}

TEST_F(OtpControllerTest, OutgoingNeedsTheChatsPadUnlocked) {
    // A chat without a pad and a chat whose pad is locked, further down, get the same refusal.
    EXPECT_EQ(errorOf([&] { controller.outgoing(kOtpChat, {}); }), refusal("s010"));
    import(*alice, {});
    await(controller.select(kOtpChat, u"bob"_s, padId()));
    EXPECT_NO_THROW(controller.outgoing(kOtpChat, {}));
    controller.lock();
    EXPECT_EQ(errorOf([&] { controller.outgoing(kOtpChat, {}); }), refusal("s010"));
}

TEST_F(OtpControllerTest, SendingReservesARowPerMessageUntilThePadIsUsedUp) {
    import(*alice, {});
    await(controller.select(kOtpChat, u"bob"_s, padId()));
    // Asks outgoing anew for each message, as an app would. The result is the client message id,
    // which the reserve request and the record id below are checked against.
    const auto send = [&](const QByteArray& text) {
        return await(alice->client.enqueue(u"bob"_s, MessageDraft(text, test::kTextType),
                                           controller.outgoing(kOtpChat, {}), kOtpChat));
    };
    const QString first = send("one");
    const QString writer = fromStd(controller.pads()[padId().toStdString()]["writer_id"].get<std::string>());
    const auto reserves = server.requestsTo("/api/v1/otp/reserve");
    ASSERT_EQ(reserves.size(), 1u);
    // Compared as text, so the order of the fields counts too. The 2 is the pad's full row count,
    // not the number of rows asked for.
    EXPECT_EQ(reserves[0].body, dumpJson({{"chat_id", kOtpChat.toStdString()},
                                          {"pad_id", padId().toStdString()},
                                          {"rows", 2},
                                          {"writer_id", writer.toStdString()},
                                          {"client_message_id", first.toStdString()}}));
    // The figures are there without a refresh: after one reservation out of two rows, one is used
    // and one remains.
    EXPECT_EQ(controller.status(padId()), ordered_json({{"used", 1}, {"remaining", 1}, {"writer_owned", true}}));
    send("two");
    const ordered_json outbox = alice->client.snapshot()["outbox"];
    ASSERT_EQ(outbox.size(), 2u);
    // The outbox counts from 0 and the rows from 1, so entry 0 carries start_row "1" and entry 1
    // carries "2". Alice is the pad's first user, hence direction "0". The numbers travel as
    // strings.
    for (int i = 0; i < 2; ++i) {
        const ordered_json& metadata = outbox[i]["content"]["transforms"][0]["metadata"];
        EXPECT_EQ(metadata, ordered_json({{"pad_id", padId().toStdString()},
                                          {"direction", "0"},
                                          {"start_row", std::to_string(i + 1)},
                                          {"row_count", "1"}}));
    }

    // The sealed entry opens again as a stored message of alice's direction.
    ordered_json record = outbox[0];
    // The id is the digest of sender, zero byte and client message id, the same form that
    // sealedRecord gives its records.
    record["id"] = toHex(crypto::sha256((u"alice"_s + QChar(u'\0') + first).toUtf8())).toStdString();
    record["sequence"] = 1;
    EXPECT_EQ(await(controller.decode(record)), u"one"_s);
    // The opened row is noted as direction and row number, here direction 0 and row 1.
    EXPECT_TRUE(controller.pads()[padId().toStdString()]["received"].contains("0:1"));

    // Both rows are spent, so sealing fails and the message is not queued: the outbox stays at
    // two. The exception is a general one, and lastError tells why.
    EXPECT_THROW(send("three"), PipelineException);
    EXPECT_EQ(controller.lastError(), l10n::tr("s004"));
    EXPECT_EQ(alice->client.snapshot()["outbox"].size(), 2u);
    // The next send attempt starts without the old reason.
    controller.outgoing(kOtpChat, {});
    EXPECT_EQ(controller.lastError(), std::nullopt);
}

TEST_F(OtpControllerTest, ReservationFailuresLeaveAReason) {
    import(*alice, {});
    await(controller.select(kOtpChat, u"bob"_s, padId()));
    struct Case {
        test::FakeResponse response;
        const char* key;
    };
    // A conflict, any other server error and a successful reply with an unusable row each get a
    // text of their own. In the last one the row is the string "1" where a number is needed.
    const Case cases[] = {
        {test::FakeResponse::error(409, "otp_binding_or_writer_conflict"), "s005"},
        {test::FakeResponse::error(500, "internal"), "s006"},
        {test::FakeResponse::json({{"row", "1"}}), "s007"},
    };
    for (const Case& c : cases) {
        server.script("POST", "/api/v1/otp/reserve", c.response);
        EXPECT_THROW(await(alice->client.enqueue(u"bob"_s, MessageDraft("x", test::kTextType),
                                                 controller.outgoing(kOtpChat, {}), kOtpChat)),
                     PipelineException);
        // Each round calls outgoing again, which clears the earlier reason, so the text read here
        // belongs to this round's failure. Unlike a thrown refusal, it is already localised.
        EXPECT_EQ(controller.lastError(), l10n::tr(QLatin1StringView(c.key))) << c.key;
    }
    // Without a row nothing is queued, so no message waits in the outbox unsealed.
    EXPECT_EQ(alice->client.snapshot()["outbox"].size(), 0u);
}

TEST_F(OtpControllerTest, RefreshStatusKeepsTheServersAnswer) {
    import(*alice, {});
    await(controller.select(kOtpChat, u"bob"_s, padId()));
    await(alice->client.enqueue(u"bob"_s, MessageDraft("x", test::kTextType), controller.outgoing(kOtpChat, {}),
                                kOtpChat));
    await(controller.refreshStatus(kOtpChat, padId()));
    // writer_registered comes with the server's status answer; after a reservation alone the
    // status holds only the other three fields.
    EXPECT_EQ(controller.status(padId()),
              ordered_json({{"used", 1}, {"remaining", 1}, {"writer_owned", true}, {"writer_registered", true}}));

    // The same pad imported on a second device of alice's draws its own writer id.
    test::OtpAccount device(server, u"alice"_s);
    import(device, {});
    await(device.controller->refreshStatus(kOtpChat, padId()));
    // The first device's reservation tied alice's side of the pad to its own writer id, so the
    // server does not count this device as the owner.
    EXPECT_EQ(device.controller->status(padId())["writer_owned"], false);
    server.script("POST", "/api/v1/otp/status", test::FakeResponse::error(500, "down"));
    EXPECT_THROW(await(device.controller->refreshStatus(kOtpChat, padId())), ApiException);
    // The failed refresh throws, but the answer from the earlier one is kept rather than cleared.
    EXPECT_EQ(device.controller->status(padId())["writer_registered"], true);
}

}  // namespace
}  // namespace tarvo
