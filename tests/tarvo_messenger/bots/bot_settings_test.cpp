/*
 * Drives BotSettingsController without widgets, to fix which bots act in a chat and in what order
 * confirmation, request, credentials sheet and reload follow each other. The fixture stands in for
 * the user with three callbacks that write down what they were asked and give scripted answers,
 * while the requests go to a fake server. The tests compare the server's request log, the
 * callbacks' notes and the controller's state.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <vector>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/bots/bot_requests.h"
#include "tarvo_messenger/bots/bot_settings_controller.h"
#include "tests/support/fake_bots.h"
#include "tests/tarvo_messenger/directory/served_directory.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

// The controller takes a function that returns a task, not a finished map. With the single key
// "app", the context in the expected bodies stays short.
QCoro::Task<TextMap> settingsContext() {
    co_return TextMap{{u"app"_s, u"Tarvo Halden"_s}};
}

// An empty type serves as a personal chat in the cases below, against "group" and "channel".
ChatEntry chatOf(const char* id, const char* mode, const char* type = "") {
    ChatEntry entry;
    entry.chatId = QString::fromLatin1(id);
    entry.mode = QString::fromLatin1(mode);
    entry.type = QString::fromLatin1(type);
    return entry;
}

TEST(BotSettingsRelevanceTest, WhichBotsActInAChat) {
    const BotRecord own(ordered_json::parse(R"({"chat_ids":["p1","g1"]})"));
    const BotRecord everyone(ordered_json::parse(R"({"all_personal_chats":true})"));
    const BotRecord outgoingOnly(ordered_json::parse(R"({"outgoing_processor":{"chat_ids":["p2"]}})"));
    const BotRecord incomingAll(ordered_json::parse(R"({"incoming_processor":{"all_personal_chats":true}})"));
    // Both values mention p2 but have the wrong shape, an array for an object and a string for a
    // list. Neither may count as a match for p2.
    const BotRecord brokenProcessor(ordered_json::parse(R"({"incoming_processor":["p2"],"chat_ids":"p2"})"));
    struct Case {
        const BotRecord* record;
        std::optional<ChatEntry> chat;
        bool expected;
    };
    // Without a chat every bot passes, even the malformed one. With one, the mode comes first: own
    // lists p1, yet p1 matches in "cloud" and not in "dh" or "otp". After that either the id is
    // listed or all_personal_chats is set, on the bot or on a processor. The latter does not reach
    // groups and channels: everyone fails for g2, while own passes for g1, which it lists.
    const Case cases[] = {
        {&own, std::nullopt, true},
        {&brokenProcessor, std::nullopt, true},
        {&own, chatOf("p1", "cloud"), true},
        {&own, chatOf("p1", "dh"), false},
        {&own, chatOf("p1", "otp"), false},
        {&own, chatOf("p2", "cloud"), false},
        {&everyone, chatOf("p2", "cloud"), true},
        {&everyone, chatOf("g2", "cloud", "group"), false},
        {&own, chatOf("g1", "cloud", "group"), true},
        {&outgoingOnly, chatOf("p2", "cloud"), true},
        {&incomingAll, chatOf("p3", "cloud"), true},
        {&incomingAll, chatOf("c1", "cloud", "channel"), false},
        {&brokenProcessor, chatOf("p2", "cloud"), false},
        {&everyone, chatOf("", "legacy"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BotSettingsController::relevantTo(*c.record, c.chat), c.expected)
            << dumpJson(c.record->json()) << " in " << (c.chat ? c.chat->chatId.toStdString() : "none");
    }
}

// The settings page of kMe with scripted view answers.
class BotSettingsTest : public ::testing::Test {
protected:
    // Two owners are needed: kMe's bot is the one the page lists, and bob's is there so that the
    // server has something to refuse.
    void SetUp() override {
        f.server.withLock([&] {
            bots.addBot(kMe, ordered_json::parse(
                                 R"({"id":"11111111111111111111111111111111","name":"One","enabled":true,"url":""})"));
            f.server.accounts().addUser("bob", "pw");
            bots.addBot("bob", ordered_json::parse(R"({"id":"22222222222222222222222222222222","name":"Bob's"})"));
        });
    }
    // The lambdas hold this, so a controller made with them must not outlive the fixture.
    BotSettingsUi ui() {
        BotSettingsUi ui;
        ui.confirm = [this](QString action, BotRecord) -> QCoro::Task<bool> {
            return answer(&confirmations, action, confirmAnswer);
        };
        ui.showCredentials = [this](std::shared_ptr<BotCredentials> credentials) {
            return sheet(this, credentials->text());
        };
        ui.openEditor = [this](std::optional<BotRecord> bot, std::optional<ActionLink> link) {
            return editor(this, bot ? bot->id() : QString(), link.has_value());
        };
        return ui;
    }
    // The three helpers are static coroutines with plain parameters, which are copied into the
    // coroutine frame. A lambda that was itself a coroutine would reach its captures through the
    // closure, which has to stay alive until the task ends.
    static QCoro::Task<bool> answer(std::vector<QString>* asked, QString action, bool yes) {
        asked->push_back(action);
        co_return yes;
    }
    static QCoro::Task<void> sheet(BotSettingsTest* test, QString text) {
        test->sheets.push_back(text);
        // What the server had been asked when the sheet was up.
        test->requestsAtSheet = test->f.server.requests().size();
        co_return;
    }
    // An empty botId means the editor was opened for a new bot. While editorReply is unset the
    // editor counts as cancelled; once set, it plays the server's reply to a save.
    static QCoro::Task<std::optional<ordered_json>> editor(BotSettingsTest* test, QString botId, bool withLink) {
        test->editors.emplace_back(botId, withLink);
        co_return test->editorReply;
    }
    // Only builds the page. Nothing is requested until a test calls load() or start().
    std::unique_ptr<BotSettingsController> page(std::optional<ChatEntry> chat = {},
                                                std::optional<ActionLink> link = {}) {
        return std::make_unique<BotSettingsController>(std::move(chat), std::move(link), *f.transport, *f.directory,
                                                       settingsContext, ui());
    }
    // Lists requests in the order of the log, so comparing whole vectors checks the sequence and
    // also that nothing else was sent.
    std::vector<std::string> paths() const {
        std::vector<std::string> list;
        for (const auto& request : f.server.requests()) list.push_back(request.method + " " + request.path);
        return list;
    }

    ServedDirectory f;
    FakeBots& bots = f.server.bots();
    std::vector<QString> confirmations;
    bool confirmAnswer = true;
    std::vector<QString> sheets;
    std::size_t requestsAtSheet = 0;
    std::vector<std::pair<QString, bool>> editors;
    std::optional<ordered_json> editorReply;
};

TEST_F(BotSettingsTest, LoadFetchesChatsThenBotsAndAFailureKeepsTheList) {
    auto settings = page();
    await(settings->load());
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/v1/chats", "GET /api/v1/bots"}));
    ASSERT_EQ(settings->state().bots.size(), 1);
    EXPECT_FALSE(settings->state().busy);

    // One failure is an HTTP status, the other a 200 whose "bots" is a string. Both must end in
    // the same error key and leave the one bot from the first load in place.
    for (const FakeResponse& failure :
         {FakeResponse::error(500, "oops"), FakeResponse::raw(200, R"({"bots":"none"})")}) {
        f.server.script("GET", "/api/v1/bots", failure);
        await(settings->load());
        EXPECT_EQ(settings->state().error, u"s215"_s);
        EXPECT_EQ(settings->state().bots.size(), 1);
    }
    // A failed chat fetch asks no bots.
    f.server.clearRequests();
    // A scripted reply serves a single request, so the load after this one gets the normal answer
    // and clears the error.
    f.server.script("GET", "/api/v1/chats", FakeResponse::error(503, "down"));
    await(settings->load());
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v1/chats"});
    await(settings->load());
    EXPECT_FALSE(settings->state().error);
}

TEST_F(BotSettingsTest, ToggleRotateAndDeleteFollowConfirmRequestSheetReload) {
    auto settings = page();
    await(settings->load());
    // A copy from before the changes, in which "enabled" stays true. Later steps go on using it,
    // which works because rotating and deleting need only its id.
    const BotRecord one = settings->state().bots[0];

    // Toggle asks nothing and sends the record's keys with "enabled" negated.
    f.server.clearRequests();
    await(settings->change(one, u"toggle"_s));
    EXPECT_TRUE(confirmations.empty());
    EXPECT_EQ(paths(), (std::vector<std::string>{"POST /api/v1/bots/update", "GET /api/v1/chats", "GET /api/v1/bots"}));
    EXPECT_EQ(f.server.requestsTo("/api/v1/bots/update")[0].body,
              R"({"id":"11111111111111111111111111111111","name":"One","url":"","enabled":false,)"
              R"("client_context":{"app":"Tarvo Halden"}})");
    EXPECT_FALSE(settings->state().bots[0].enabled());
    EXPECT_TRUE(sheets.empty());  // an update issues no token

    // A declined rotation sends nothing.
    confirmAnswer = false;
    f.server.clearRequests();
    // The question is still asked and noted, which is why "rotate" stands twice in the
    // confirmations checked further down.
    await(settings->change(one, u"rotate"_s));
    EXPECT_TRUE(f.server.requests().empty());

    // A confirmed one shows the token once, and reloads only after the sheet closed.
    confirmAnswer = true;
    await(settings->change(one, u"rotate"_s));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(sheets[0].contains(u"bot-token-11111111111111111111111111111111-1"_s));
    // The log was emptied before the declined rotation, which added nothing, so the single entry
    // is the rotate request itself.
    EXPECT_EQ(requestsAtSheet, 1u);
    EXPECT_EQ(paths(), (std::vector<std::string>{"POST /api/v1/bots/rotate", "GET /api/v1/chats", "GET /api/v1/bots"}));

    // Deleting someone else's bot: the server refuses, the error shows and nothing reloads.
    f.server.clearRequests();
    const BotRecord foreign(ordered_json::parse(R"({"id":"22222222222222222222222222222222"})"));
    await(settings->change(foreign, u"delete"_s));
    EXPECT_EQ(paths(), std::vector<std::string>{"POST /api/v1/bots/delete"});
    // A refused action has its own key, s227, apart from s215 for a failed load. busy must be
    // released on this path as well, or the page would stay locked.
    EXPECT_EQ(settings->state().error, u"s227"_s);
    EXPECT_FALSE(settings->state().busy);
    EXPECT_EQ(confirmations, (std::vector<QString>{u"rotate"_s, u"rotate"_s, u"delete"_s}));

    await(settings->change(one, u"delete"_s));
    EXPECT_TRUE(settings->state().bots.isEmpty());
    // The error stays until a load succeeds on its own; this load succeeded.
    EXPECT_FALSE(settings->state().error);
}

TEST_F(BotSettingsTest, ALinkOpensThePrefilledEditorAfterTheFirstLoadEvenWhenItFailed) {
    const std::optional<ActionLink> link =
        ActionLink::parse(u"https://tarvohalden.app/action/bot?name=Linked&permission=audio.read"_s);
    ASSERT_TRUE(link);
    auto settings = page(std::nullopt, link);
    f.server.script("GET", "/api/v1/chats", FakeResponse::error(500, "oops"));
    // start() is the first load followed by the editor when there is a link. The failed chat fetch
    // sets the error but does not stop the second step.
    await(settings->start());
    EXPECT_EQ(settings->state().error, u"s215"_s);
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_EQ(editors[0], std::make_pair(QString(), true));
    // Cancelled: no reload.
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v1/chats"});

    // The add button later: the link again; an edit of a listed bot: never the link.
    editorReply = ordered_json::parse(R"({"bot":{"id":"x"},"token":"tok","webhook_secret":null})");
    // This reply carries a token, so it leads to the one sheet counted below.
    await(settings->edit(std::nullopt));
    const BotRecord listed(ordered_json::parse(R"({"id":"11111111111111111111111111111111"})"));
    editorReply = ordered_json::parse(R"({"bot":{"id":"x"},"token":null})");
    await(settings->edit(listed));
    EXPECT_EQ(editors[1], std::make_pair(QString(), true));
    EXPECT_EQ(editors[2], std::make_pair(u"11111111111111111111111111111111"_s, false));
    EXPECT_EQ(sheets.size(), 1u);  // the null token showed nothing
    // The failed start had left the list empty, so one bot and no error show that a saved edit
    // reloads the page.
    EXPECT_EQ(settings->state().bots.size(), 1);
    EXPECT_FALSE(settings->state().error);

    // Without a link the first load opens nothing.
    editors.clear();
    auto plain = page();
    await(plain->start());
    EXPECT_TRUE(editors.empty());
}

TEST_F(BotSettingsTest, AgentsOfASealedChatListNothing) {
    auto settings = page(chatOf("p1", "dh"));
    await(settings->load());
    // state() keeps all loaded bots and shown() filters them by the page's chat. In mode "dh" the
    // bot does not act, so one is loaded and none is shown.
    EXPECT_EQ(settings->state().bots.size(), 1);
    EXPECT_TRUE(settings->shown().isEmpty());
}

}  // namespace
}  // namespace tarvo::test
