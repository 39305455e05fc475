/*
 * Checks how a bot's JSON record becomes a status line, a processing line and request bodies, and
 * how new credentials are taken out of a reply. The first tests work on parsed literals alone. The
 * fixture further down sends list, toggle, rotate and delete requests through ApiTransport to a
 * fake server on which alice and bob own one bot each. Bodies are compared as dumped text of
 * ordered JSON, so the order of their keys is part of the contract.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bots/bot_record.h"
#include "tarvo_messenger/bots/bot_requests.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_bots.h"
#include "tests/support/fake_server.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

// ordered_json keeps the keys in the order of the literal, so a test can hand in a record whose
// order differs from the one it expects to be sent.
BotRecord record(const char* json) {
    return BotRecord(ordered_json::parse(json));
}

// Toggle, rotate and editor bodies carry this as their "client_context" object; a delete body goes
// without it.
const TextMap kBotContext{{u"app"_s, u"Tarvo Halden"_s}, {u"locale"_s, u"en"_s}};

TEST(BotRecordTest, StatusLadderFirstMatchWins) {
    struct Case {
        const char* json;
        QString expected;
    };
    // The first row also meets the conditions for s229 and s230, so only the order of the checks
    // can give s228. An http_status of 0 is turned into words, "waiting" for a pending connection
    // and "no_response" while retrying, whereas 502 and 504 appear as numbers.
    const Case cases[] = {
        // Off beats everything else.
        {R"({"enabled":false,"connection_pending":true,"status":"connected","auto_connect":true})", l10n::tr("s228")},
        {R"({"chat_ids":["a"]})", l10n::tr("s228")},
        {R"({"enabled":true,"connection_pending":true,"http_status":0})", l10n::tr("s229", {l10n::tr("waiting")})},
        {R"({"enabled":true,"connection_pending":true,"http_status":502})", l10n::tr("s229", {u"502"_s})},
        {R"({"enabled":true,"auto_connect":true,"status":"connected"})", l10n::tr("s230")},
        // Without auto-connect "connected" is not enough; no chats and no permissions key decide.
        {R"({"enabled":true,"auto_connect":false,"status":"connected"})", l10n::tr("s231")},
        {R"({"enabled":true,"status":"delivered","permissions":[]})", l10n::tr("s231")},
        {R"({"enabled":true,"status":"delivered","permissions":["audio.read"]})", l10n::tr("s232")},
        {R"({"enabled":true,"status":"delivered","all_personal_chats":true})", l10n::tr("s233")},
        {R"({"enabled":true,"status":"retrying","chat_ids":["a"],"http_status":0})",
         l10n::tr("s234", {l10n::tr("no_response")})},
        {R"({"enabled":true,"status":"retrying","chat_ids":["a"],"http_status":504})", l10n::tr("s234", {u"504"_s})},
        {R"({"enabled":true,"status":"waiting","chat_ids":["a"]})", l10n::tr("s235")},
        {R"({"enabled":true,"status":"sleeping","chat_ids":["a"]})", l10n::tr("s236")},
        // Wrong JSON types read as absent instead of failing the list.
        {R"({"enabled":"yes"})", l10n::tr("s228")},
        {R"({"enabled":true,"chat_ids":"a","permissions":null,"status":7})", l10n::tr("s231")},
    };
    // The JSON is added to the message because a failure in this loop has the same source position
    // for each row.
    for (const Case& c : cases) EXPECT_EQ(botStatus(record(c.json)), c.expected) << c.json;
}

// Each half of the line is on only when three things agree: the bot's own "enabled", the
// processor's "enabled" and the permission for that same direction.
TEST(BotRecordTest, ProcessingLineNeedsBotProcessorAndPermission) {
    // Spells out the whole line with incoming before outgoing, so swapped flags give a different
    // text and fail the comparison.
    const auto line = [](bool in, bool out) -> QString {
        return l10n::tr("incoming_enable") + u": "_s + l10n::tr(in ? "tools_enabled" : "tools_disabled") +
               u" \u00b7 "_s + l10n::tr("outgoing_enable") + u": "_s +
               l10n::tr(out ? "tools_enabled" : "tools_disabled");
    };
    struct Case {
        const char* json;
        bool in;
        bool out;
    };
    // In the fifth row the processor is the bare value true instead of an object, and it reads as
    // off rather than throwing. The last row has neither processors nor permissions, which also
    // reads as off on both sides.
    const Case cases[] = {
        {R"({"enabled":true,"incoming_processor":{"enabled":true},"permissions":["messages.process_incoming"]})", true,
         false},
        // A processor without its permission is off.
        {R"({"enabled":true,"incoming_processor":{"enabled":true},"permissions":["messages.process_outgoing"]})", false,
         false},
        {R"({"enabled":false,"outgoing_processor":{"enabled":true},"permissions":["messages.process_outgoing"]})",
         false, false},
        {R"({"enabled":true,"outgoing_processor":{"enabled":true},"permissions":["messages.process_outgoing"]})", false,
         true},
        {R"({"enabled":true,"outgoing_processor":true,"permissions":["messages.process_outgoing"]})", false, false},
        {R"({"enabled":true})", false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(botProcessingStatus(record(c.json)), line(c.in, c.out)) << c.json;
}

TEST(BotRecordTest, PermissionLabelsKeepTheirFixedOrder) {
    const auto labels = botPermissionLabels();
    // Has to stop the test on a mismatch, because labels[7] below would be out of range in a
    // shorter list.
    ASSERT_EQ(labels.size(), 8);
    EXPECT_EQ(labels[0], std::make_pair(u"messages.process_incoming"_s, l10n::tr("incoming_permission")));
    EXPECT_EQ(labels[1], std::make_pair(u"messages.process_outgoing"_s, l10n::tr("outgoing_permission")));
    EXPECT_EQ(labels[7], std::make_pair(u"communities.join"_s, l10n::tr("s214")));
    EXPECT_TRUE(isBotPermission(u"audio.read"_s));
    EXPECT_FALSE(isBotPermission(u"messages.delete"_s));
    // The record as a whole must be a JSON object. A wrong type inside it is read as absent, but a
    // wrong type at the top is refused at construction.
    EXPECT_THROW(BotRecord(ordered_json::array()), FormatError);
}

TEST(BotRequestBodyTest, ToggleSendsTheRecordsOwnKeysInFixedOrderAndNegatesEnabled) {
    struct Case {
        const char* listed;
        const char* sent;
    };
    // Presence decides what is sent, not content: the empty url and chat_ids of the second row
    // still go out. In the first row "enabled" true becomes false at its fixed place between
    // "name" and "permissions", and "client_context" closes the body.
    const Case cases[] = {
        // Server-only keys stay behind; the record's order does not matter, the fixed one does.
        {R"({"status":"connected","permissions":["audio.read"],"enabled":true,"http_status":200,"id":"b1",)"
         R"("connection_pending":false,"name":"Echo","outgoing_processor":{"url":"https://o","enabled":true}})",
         R"({"id":"b1","name":"Echo","enabled":false,"permissions":["audio.read"],)"
         R"("outgoing_processor":{"url":"https://o","enabled":true},"client_context":{"app":"Tarvo Halden","locale":"en"}})"},
        // No "enabled" key: appended after the others and set true; no processors, no processor keys.
        {R"({"id":"b2","url":"","chat_ids":[],"all_personal_chats":true,"allow_bots":false,"auto_connect":true})",
         R"({"id":"b2","url":"","chat_ids":[],"allow_bots":false,"auto_connect":true,"all_personal_chats":true,)"
         R"("enabled":true,"client_context":{"app":"Tarvo Halden","locale":"en"}})"},
        // "enabled" that is not exactly true counts as off.
        {R"({"id":"b3","enabled":"true"})",
         R"({"id":"b3","enabled":true,"client_context":{"app":"Tarvo Halden","locale":"en"}})"},
    };
    for (const Case& c : cases) {
        // The expected text is parsed and dumped again, so spacing in the literals has no effect
        // while key order still counts.
        EXPECT_EQ(dumpJson(botToggleBody(record(c.listed), kBotContext)), dumpJson(ordered_json::parse(c.sent)))
            << c.listed;
    }
}

TEST(BotRequestBodyTest, RotateDeleteAndEditorBodiesKeepTheirKeyOrder) {
    const BotRecord listed = record(R"({"id":"b1","name":"Echo","token":"x","enabled":true})");
    // Both bodies name the bot by its id alone. The record's name, token and enabled flag are left
    // behind, so a stale copy of the record does no harm here.
    EXPECT_EQ(dumpJson(botRotateBody(listed, kBotContext)),
              R"({"id":"b1","client_context":{"app":"Tarvo Halden","locale":"en"}})");
    EXPECT_EQ(dumpJson(botDeleteBody(listed)), R"({"id":"b1"})");

    BotDraft draft;
    draft.id = u"0123456789abcdef0123456789abcdef"_s;
    draft.name = u"Echo"_s;
    draft.url = u"https://bots.example/webhook"_s;
    draft.chatIds = {u"c2"_s, u"c1"_s};
    draft.permissions = {u"audio.read"_s, u"messages.process_outgoing"_s};
    draft.autoConnect = true;
    // Initialised by position: the values come out below as enabled, url, timeout_ms, priority,
    // all_personal_chats and chat_ids. Moving a field in the struct would silently change what
    // they mean.
    draft.outgoing = BotProcessorConfig{true, u"https://bots.example/out"_s, 100, 0, false, {u"c9"_s}};
    // The layout differs from the toggle body: processors first, then the context, then the bot's
    // own fields. Chats keep the draft's order, c2 before c1, and the unset incoming processor has
    // no key at all.
    EXPECT_EQ(dumpJson(botEditorBody(draft, kBotContext)),
              R"({"outgoing_processor":{"enabled":true,"url":"https://bots.example/out","timeout_ms":100,)"
              R"("priority":0,"all_personal_chats":false,"chat_ids":["c9"]},)"
              R"("client_context":{"app":"Tarvo Halden","locale":"en"},"id":"0123456789abcdef0123456789abcdef",)"
              R"("name":"Echo","url":"https://bots.example/webhook","chat_ids":["c2","c1"],)"
              R"("all_personal_chats":false,"enabled":true,"allow_bots":false,)"
              R"("permissions":["audio.read","messages.process_outgoing"],"auto_connect":true})");

    // Auto-connect goes only with a webhook.
    draft.url.clear();
    // draft.autoConnect is still true; only the url is gone, so it is the body builder that turns
    // the flag off.
    EXPECT_FALSE(botEditorBody(draft, kBotContext).at("auto_connect").get<bool>());
    draft.incoming = BotProcessorConfig{};
    // A default config is enough to bring in the key, because being set is what counts. The
    // outgoing processor is still set too, so this also fixes incoming before outgoing.
    EXPECT_EQ(botEditorBody(draft, kBotContext).begin().key(), "incoming_processor");
}

TEST(BotCredentialsTest, SheetJsonInOrderAndTheReplyLosesItsSecrets) {
    // Not const, because take() changes the reply it is given: it moves the secrets into the sheet
    // and leaves null in their places.
    ordered_json reply =
        ordered_json::parse(R"({"bot":{"id":"b1","name":"Echo"},"token":"tok-1","webhook_secret":"sec-1","extra":1})");
    const std::optional<BotCredentials> sheet = BotCredentials::take(reply, u"https://chat.example:8443"_s);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->text(), QStringLiteral("{\n  \"api_base\": \"https://chat.example:8443\",\n  \"bot_id\": \"b1\",\n"
                                            "  \"api_token\": \"tok-1\",\n  \"webhook_secret\": \"sec-1\"\n}"));
    // at() throws for a missing key, so these two lines also show that the keys themselves stay in
    // the reply.
    EXPECT_TRUE(reply.at("token").is_null());
    EXPECT_TRUE(reply.at("webhook_secret").is_null());
    // Searches the whole dump, which would also find a copy of the token left under some other
    // key.
    EXPECT_EQ(dumpJson(reply).find("tok-1"), std::string::npos);

    // Only the webhook secret is missing here. The sheet is still made and lists the secret as
    // null.
    ordered_json noSecret = ordered_json::parse(R"({"bot":{"id":"b2"},"token":"tok-2"})");
    const std::optional<BotCredentials> second = BotCredentials::take(noSecret, u"https://chat.example"_s);
    ASSERT_TRUE(second);
    EXPECT_EQ(parseJson(second->text()).at("webhook_secret"), nullptr);

    // A missing token, a null token and a reply that is no object give an empty optional instead
    // of an exception, so a caller can pass such a reply in without checking it first.
    for (const char* json : {R"({"bot":{"id":"b3"}})", R"({"bot":{"id":"b3"},"token":null})", "[]"}) {
        ordered_json none = ordered_json::parse(json);
        EXPECT_FALSE(BotCredentials::take(none, u"https://chat.example"_s)) << json;
    }
}

// Alice's and Bob's bots on the fake server.
class BotRequestsTest : public ::testing::Test {
protected:
    // The token is carried out of the locked block because the transport is built after it.
    // Requests through that transport are made as alice, which makes b1 somebody else's bot.
    void SetUp() override {
        std::string token;
        server.withLock([&] {
            server.accounts().addUser("alice", "pw");
            server.accounts().addUser("bob", "pw");
            token = server.accounts().issueToken("alice", std::nullopt);
            bots.addBot("alice", ordered_json::parse(R"({"id":"a1","name":"Mine","enabled":true,"status":"waiting"})"));
            bots.addBot("bob", ordered_json::parse(R"({"id":"b1","name":"Bob's","enabled":true})"));
        });
        transport = std::make_unique<ApiTransport>(server.origin(), fromStd(token));
    }

    FakeTarvoServer server;
    // Refers into server, so server must be declared above it. transport comes last and is
    // therefore destroyed first, while the server still exists.
    FakeBots& bots = server.bots();
    std::unique_ptr<ApiTransport> transport;
};

TEST_F(BotRequestsTest, ListToggleRotateDeleteAgainstTheServer) {
    // The server holds two bots at this point; a list of one shows that bob's is left out.
    QList<BotRecord> listed = await(listBots(*transport));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].id(), u"a1"_s);

    const ordered_json toggled = await(changeBot(*transport, u"toggle"_s, listed[0], kBotContext));
    EXPECT_TRUE(toggled.at("token").is_null());
    EXPECT_EQ(server.requestsTo("/api/v1/bots/update").back().body,
              R"({"id":"a1","name":"Mine","enabled":false,"client_context":{"app":"Tarvo Halden","locale":"en"}})");
    listed = await(listBots(*transport));
    EXPECT_FALSE(listed[0].enabled());
    // The status was not part of the toggle body, yet it is still there: the update changes the
    // keys it was sent and does not replace the whole bot.
    EXPECT_EQ(listed[0].status(), u"waiting"_s);

    ordered_json rotated = await(changeBot(*transport, u"rotate"_s, listed[0], kBotContext));
    EXPECT_TRUE(BotCredentials::take(rotated, transport->origin()));

    await(changeBot(*transport, u"delete"_s, listed[0], kBotContext));
    EXPECT_EQ(server.requestsTo("/api/v1/bots/delete").back().body, R"({"id":"a1"})");
    EXPECT_TRUE(await(listBots(*transport)).isEmpty());
}

TEST_F(BotRequestsTest, ServerRefusalsAndBadRepliesReachTheCaller) {
    // Built by hand, since alice's own list would not give her a record with this id.
    const BotRecord foreign = record(R"({"id":"b1","enabled":true})");
    for (const char* action : {"toggle", "rotate", "delete"}) {
        try {
            await(changeBot(*transport, QString::fromLatin1(action), foreign, kBotContext));
            // Reached only when the await returned normally, that is, when the server let the
            // action through.
            ADD_FAILURE() << action;
        } catch (const ApiException& failure) {
            EXPECT_EQ(failure.status(), 403) << action;
        }
    }
    // Drops the three refused requests from the log, so that an empty log afterwards proves the
    // unknown action was stopped before anything was sent.
    server.clearRequests();
    EXPECT_THROW(await(changeBot(*transport, u"rename"_s, foreign, kBotContext)), ArgumentError);
    EXPECT_TRUE(server.requests().empty());

    // Each reply has status 200 and is valid JSON, but "bots" is an object, holds a number, or is
    // missing. One bad entry fails the whole list instead of being skipped.
    for (const char* body : {R"({"bots":{}})", R"({"bots":[1]})", R"({})"}) {
        server.script("GET", "/api/v1/bots", FakeResponse::raw(200, body));
        EXPECT_THROW(await(listBots(*transport)), FormatError) << body;
    }
    server.script("GET", "/api/v1/bots", FakeResponse::raw(200, "[]"));
    EXPECT_ANY_THROW(await(listBots(*transport)));
}

}  // namespace
}  // namespace tarvo::test
