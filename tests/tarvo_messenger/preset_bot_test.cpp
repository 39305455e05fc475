/*
 * Drives the preset bot's ensure step and the timed offer around it against a fake server, with
 * Alice's client on in-memory storage. A run goes from the decision stored in the client's module
 * to the bot list, then to the question, then to the create request, and ends at the first stage
 * that settles the matter. The tests prepare one stage, run ensure, then read the module, the
 * recorded requests and the count of questions. The failing runs leave the module empty, so a
 * later run starts over.
 */
#include "tarvo_messenger/preset_bot.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <chrono>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/preset_bot_offer.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_bots.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

const std::string kBotsPath = "/api/v1/bots";
// Both values are spelled out again in the expected create body below, so a change here has to be
// made there as well.
const PresetBot kBot{u"Quillmate"_s, u"https://bots.example/webhook"_s};

QCoro::Task<bool> answer(bool value, int* asked) {
    ++*asked;
    co_return value;
}

QCoro::Task<TextMap> context() {
    co_return TextMap{{u"app"_s, u"Tarvo Halden"_s}, {u"version"_s, u"1.0+1"_s}, {u"locale"_s, u"en"_s}};
}

// Alice signed in to the fake server with a loaded client.
class PresetBotTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string token;
        server.withLock([&] {
            server.accounts().addUser("alice", "pw");
            server.accounts().addUser("bob", "pw");
            token = server.accounts().issueToken("alice", std::nullopt);
        });
        transport = std::make_unique<ApiTransport>(server.origin(), fromStd(token));
        client = std::make_unique<ReliableClient>(storage, *transport, u"alice"_s);
        await(client->load());
    }
    // Waits for the whole run, so ctx and the fixture outlive the references to them, and a
    // failure inside the run is thrown here.
    void ensure(bool yes) {
        const TextMap ctx = await(context());
        await(kBot.ensure(*transport, *client, ctx, [this, yes] { return answer(yes, &asked); }));
    }
    // Reads what the client holds, not the storage; an empty object means no decision has been
    // stored.
    ordered_json module() const { return client->moduleSnapshot(kBot.moduleName()); }
    ordered_json presetRecord(const std::string& id) const {
        return {{"id", id}, {"name", "Quillmate"}, {"url", toStd(kBot.url)}};
    }
    std::string ownId() const { return toStd(kBot.botId(server.origin(), u"alice"_s)); }

    FakeTarvoServer server;
    // Bound to a part of server, so it has to be declared after it. In the same way client follows
    // storage and transport, and is destroyed before the two objects it was built on.
    FakeBots& bots = server.bots();
    MemoryAccountStorage storage;
    std::unique_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;
    int asked = 0;
};

TEST(PresetBotValue, IdAndModuleNameAreKnownDigests) {
    // Digests computed apart from this code (Python hashlib).
    EXPECT_EQ(kBot.botId(u"https://chat.example"_s, u"alice"_s), u"0eb7e23a0d9431971f91bc41b104255c"_s);
    // An explicit port and letters outside ASCII fix how the origin and the user name enter the
    // digest.
    EXPECT_EQ(kBot.botId(u"https://chat.example:8443"_s, u"déjà"_s), u"accb86e5e587a8790d6096b05cee9fb8"_s);
    EXPECT_EQ(kBot.moduleName(), u"preset-bot-bd60bced578dfb61e939defa0d4b92f3551913170f8904b7fd343326d9880541"_s);
}

TEST_F(PresetBotTest, AStoredDecisionEndsTheOfferWithoutARequest) {
    for (const char* key : {"installed", "declined"}) {
        await(client->saveModuleState(kBot.moduleName(), ordered_json{{key, true}}));
        server.clearRequests();
        ensure(true);
        EXPECT_TRUE(server.requests().empty()) << key;
        EXPECT_EQ(asked, 0) << key;
    }
}

TEST_F(PresetBotTest, ABotWithThePresetUrlIsTakenAsInstalledWithoutAsking) {
    // Made by another client of the account, under another id.
    server.withLock([&] { bots.addBot("alice", presetRecord(std::string(32, 'a'))); });
    ensure(true);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(module(), (ordered_json{{"installed", true}}));
    // Listing and creating share this path, so a single request means the list was read and no
    // create followed.
    EXPECT_TRUE(server.requestsTo(kBotsPath).size() == 1u);
}

TEST_F(PresetBotTest, ADeclineIsStoredForGoodAndCreatesNothing) {
    ensure(false);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(module(), (ordered_json{{"declined", true}}));
    server.clearRequests();
    // This time the answer would be yes, but the stored decline is met first and the question is
    // not put again.
    ensure(true);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(server.requests().empty());
    server.withLock([&] { EXPECT_TRUE(bots.creates().empty()); });
}

TEST_F(PresetBotTest, AYesCreatesTheBotWithTheFixedRecordAndStoresInstalled) {
    ensure(true);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(module(), (ordered_json{{"installed", true}}));
    std::vector<std::string> creates;
    server.withLock([&] { creates = bots.creates(); });
    ASSERT_EQ(creates.size(), 1u);
    // The body is compared as text, so the order of the keys matters as well as their values.
    EXPECT_EQ(creates[0], "{\"id\":\"" + ownId() +
                              "\",\"name\":\"Quillmate\",\"url\":\"https://bots.example/webhook\",\"enabled\":true,"
                              "\"auto_connect\":true,\"all_personal_chats\":false,\"allow_bots\":false,\"chat_ids\":[],"
                              "\"permissions\":[\"contacts.create\",\"chats.create\",\"groups.create\","
                              "\"channels.create\",\"audio.read\",\"communities.join\"],"
                              "\"client_context\":{\"app\":\"Tarvo Halden\",\"version\":\"1.0+1\",\"locale\":\"en\"}}");
    // A second ensure is settled by the module alone.
    server.clearRequests();
    ensure(true);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PresetBotTest, AConflictCountsOnlyWhenTheNewListShowsTheBot) {
    // The create of an earlier attempt landed but its answer was lost: the
    // first list is from before it, the second shows it.
    server.withLock([&] { bots.addBot("alice", presetRecord(ownId())); });
    server.script("GET", kBotsPath, FakeResponse::json({{"bots", ordered_json::array()}}));
    ensure(true);
    EXPECT_EQ(module(), (ordered_json{{"installed", true}}));
    // The three are the scripted empty list, the create refused with a conflict, and the second
    // list, which the fake answers from its own data.
    EXPECT_EQ(server.requestsTo(kBotsPath).size(), 3u);
}

TEST_F(PresetBotTest, AConflictWithoutTheBotListedFailsAndStoresNothing) {
    // Someone else holds the id; Alice's list never shows the URL.
    server.withLock([&] { bots.addBot("bob", presetRecord(ownId())); });
    try {
        ensure(true);
        FAIL() << "expected the 409";
    } catch (const ApiException& error) {
        EXPECT_EQ(error.status(), 409);
    }
    EXPECT_TRUE(module().empty());
}

TEST_F(PresetBotTest, AFailedCreateStoresNothingAndTheNextAttemptAsksAgain) {
    server.script("POST", kBotsPath, FakeResponse::error(500, "boom"));
    EXPECT_THROW(ensure(true), ApiException);
    EXPECT_TRUE(module().empty());
    EXPECT_EQ(asked, 1);
    ensure(true);
    // The first yes was lost with the failed create, so the question is put a second time.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(module(), (ordered_json{{"installed", true}}));
}

TEST_F(PresetBotTest, AFailedModuleWriteFailsEnsure) {
    // A decline needs only the module write after the question, so one failing write is enough to
    // reach this path.
    storage.failingWrites = 1;
    EXPECT_ANY_THROW(ensure(false));
    EXPECT_TRUE(module().empty());
}

// The main loop's offer: 30 whole seconds between attempts, silent failures,
// nothing after the bot is settled.
TEST_F(PresetBotTest, OfferRetriesAfterThirtyWholeSecondsAndStopsOnceSettled) {
    using namespace std::chrono;
    system_clock::time_point now = system_clock::time_point{} + hours(1000);
    PresetBotOffer offer(kBot, *transport, *client, context, [this] { return answer(true, &asked); });
    offer.setClock([&now] { return now; });

    server.script("GET", kBotsPath, FakeResponse::error(401, "unauthorized"));
    await(offer.offerOnce());  // fails quietly, even a 401
    EXPECT_FALSE(offer.settled());
    EXPECT_EQ(server.requestsTo(kBotsPath).size(), 1u);

    // Counted from the failed attempt, 29999 ms is still too early and the request count stays at
    // one; the next millisecond makes 30000 and lets a second attempt through.
    now += milliseconds(29999);
    await(offer.offerOnce());
    EXPECT_EQ(server.requestsTo(kBotsPath).size(), 1u);

    now += milliseconds(1);
    await(offer.offerOnce());
    EXPECT_TRUE(offer.settled());
    EXPECT_EQ(asked, 1);

    // An hour is far past the pause, so only the settled state can hold the offer back.
    now += hours(1);
    server.clearRequests();
    await(offer.offerOnce());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PresetBotTest, OfferWithoutABotNeverAsksTheServer) {
    PresetBotOffer offer(std::nullopt, *transport, *client, context, [this] { return answer(true, &asked); });
    await(offer.offerOnce());
    EXPECT_TRUE(server.requests().empty());
    // Having no bot to offer is not the same as settled: the offer does nothing yet still reports
    // false.
    EXPECT_FALSE(offer.settled());
}

}  // namespace
}  // namespace tarvo::test
