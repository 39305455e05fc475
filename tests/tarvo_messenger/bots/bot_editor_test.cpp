/*
 * Covers the bot editor: which chats a bot may be given, how a form is filled from a record, a
 * link or defaults, which forms may be saved, and what is sent. Validation is tested as a table
 * over plain states without a server. The other editor tests build a controller on a fake server,
 * change it through its setters, await save and then read the state's error and the request
 * bodies. Form errors are keys rather than texts, so the tests compare keys.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/bots/bot_editor_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_bots.h"
#include "tests/support/fake_server.h"
#include "tests/tarvo_messenger/directory/directory_fixture.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

// Chat ids of the test's chats (links carry 32 hex characters).
const QString kP1(32, u'1');
const QString kG1(32, u'2');
const QString kC1(32, u'3');
const QString kC2(32, u'4');
const QString kG2(32, u'5');
const QString kD1(32, u'6');

QCoro::Task<TextMap> editorContext() {
    co_return TextMap{{u"app"_s, u"Tarvo Halden"_s}};
}

// The co_return after the throw makes this a coroutine, so the failure arrives when the context is
// awaited during save and not when the source is called.
QCoro::Task<TextMap> failingContext() {
    throw StateError("No platform");
    co_return TextMap{};
}

// A personal chat p1, a group g1 I belong to, a channel c1 I only read, a
// channel c2 I administer, a group g2 I left and a sealed chat d1.
QList<BotChatChoice> editorChats() {
    // The fields are id, title, mode, type, viewer's role and the other person's name. An empty
    // type means a direct chat, and an empty role in a community means that the viewer is not in
    // it. The order of the list matters, as a test below takes the second entry by index.
    return {
        {kP1, u""_s, u"cloud"_s, u""_s, u""_s, u"Bob"_s},
        {kG1, u"Team"_s, u"cloud"_s, u"group"_s, u"member"_s, {}},
        {kC1, u"News"_s, u"cloud"_s, u"channel"_s, u"member"_s, {}},
        {kC2, u"Mine"_s, u"cloud"_s, u"channel"_s, u"admin"_s, {}},
        {kG2, u"Gone"_s, u"cloud"_s, u"group"_s, u""_s, {}},
        {kD1, u"Sealed"_s, u"dh"_s, u""_s, u""_s, u"Eve"_s},
    };
}

TEST(BotChatChoiceTest, EligibilityAndLabels) {
    struct Case {
        QString id;
        bool personal;
        bool incoming;
        bool outgoing;
    };
    // The rows spell out the rule. Incoming needs a cloud chat that is personal or a community the
    // viewer belongs to. Outgoing needs in addition the right to write, which a plain member has
    // in a group but not in a channel. The sealed chat and the group that was left qualify for
    // neither.
    const Case cases[] = {
        {kP1, true, true, true},  {kG1, false, true, true},   {kC1, false, true, false},
        {kC2, false, true, true}, {kG2, false, false, false}, {kD1, false, false, false},
    };
    const QList<BotChatChoice> chats = editorChats();
    for (const Case& c : cases) {
        const auto it = std::find_if(chats.begin(), chats.end(), [&](const BotChatChoice& x) { return x.id == c.id; });
        ASSERT_NE(it, chats.end());
        EXPECT_EQ(it->personal(), c.personal) << c.id.toStdString();
        EXPECT_EQ(it->incomingEligible(), c.incoming) << c.id.toStdString();
        EXPECT_EQ(it->outgoingEligible(), c.outgoing) << c.id.toStdString();
    }
    // An untitled chat shows the first six characters of its id, or all of a shorter one.
    EXPECT_EQ((BotChatChoice{u"abcd"_s, {}, u"cloud"_s, {}, {}, u"Bob"_s}.personalLabel()), u"Bob \u00b7 abcd"_s);
    EXPECT_EQ((BotChatChoice{u"abcdefgh"_s, {}, u"cloud"_s, {}, {}, u"bob"_s}.personalLabel()), u"bob \u00b7 abcdef"_s);
    EXPECT_EQ(chats[1].processorLabel(), u"Team \u00b7 "_s + kG1);
}

TEST(BotChatChoiceTest, ReadFromTheDirectoryWithContactNames) {
    // The other person is whichever of creator and peer is not "me": bob in the first chat, zed in
    // the second. Bob has a contact name, while zed has none and is shown by id. The first chat's
    // empty title is replaced by the start of its id.
    DirectoryFixture f(document(json(R"({"contacts":{"bob":"Bob B"},"chats":{
        "<A>":{"id":"<A>","mode":"cloud","creator_id":"me","peer_id":"bob","title":""},
        "<B>":{"id":"<B>","mode":"cloud","creator_id":"zed","peer_id":"me","title":"Zed"},
        "<G>":{"id":"<G>","type":"group","mode":"cloud","viewer_role":"owner","title":"Team"}}})")));
    const QList<BotChatChoice> chats = botChatChoices(f.directory);
    ASSERT_EQ(chats.size(), 3);
    EXPECT_EQ(chats[0].personalLabel(), u"Bob B \u00b7 aaaaaa"_s);
    EXPECT_EQ(chats[1].personalLabel(), u"zed \u00b7 Zed"_s);
    EXPECT_TRUE(chats[2].community());
    EXPECT_TRUE(chats[2].outgoingEligible());
}

// A form that passes every rule: a new bot with a webhook, one chat and a permission.
BotEditorState validForm() {
    // Both processing permissions are granted although both processors are off. A case that
    // switches one on is then refused for its own fault and not for a missing permission.
    BotEditorState state;
    state.name = u"Echo"_s;
    state.url = u"https://bots.example/webhook"_s;
    state.selected = {kP1};
    state.permissions = {u"audio.read"_s, u"messages.process_incoming"_s, u"messages.process_outgoing"_s};
    return state;
}

void enableIncoming(BotEditorState& s) {
    // The blanks around the address are deliberate: the "incoming valid" case passes only if they
    // are ignored. Timeout and priority keep their defaults, so a case can change one of them
    // alone.
    s.incoming.enabled = true;
    s.incoming.url = u" https://bots.example/in "_s;
    s.incoming.chats = {kP1};
}

TEST(BotEditorValidationTest, EveryRuleAtAndPastItsBounds) {
    using Edit = std::function<void(BotEditorState&)>;
    struct Case {
        const char* what;
        Edit edit;
        std::optional<QString> expected;
        bool newBot = true;
    };
    // An empty optional means that the form may be saved; otherwise validate returns the key of
    // the first rule that failed.
    const std::optional<QString> ok;
    const QString in = u"incoming_invalid"_s;
    const QString out = u"outgoing_invalid"_s;
    const QString form = u"s249"_s;
    // Builds an edit that first makes the incoming processor valid, so the timeout is the one
    // thing in question. Capturing the bare pointer is fine because the texts are string literals.
    // The accepted range is 100 to 5000 with both ends included, and the value must be a plain
    // whole number.
    const auto timeout = [](const char* text) {
        return [text](BotEditorState& s) {
            enableIncoming(s);
            s.incoming.timeout = QString::fromLatin1(text);
        };
    };
    // Works like the timeout helper; the accepted range here is 0 to 10000 inclusive, and exponent
    // notation such as 1e3 is refused.
    const auto priority = [](const char* text) {
        return [text](BotEditorState& s) {
            enableIncoming(s);
            s.incoming.priority = QString::fromLatin1(text);
        };
    };
    const QList<Case> cases = {
        {"valid", [](BotEditorState&) {}, ok},
        {"incoming valid", enableIncoming, ok},
        {"timeout 99", timeout("99"), in},
        {"timeout 100", timeout("100"), ok},
        {"timeout 5000", timeout("5000"), ok},
        {"timeout 5001", timeout("5001"), in},
        {"timeout text", timeout("3s"), in},
        {"timeout blank", timeout(""), in},
        {"priority -1", priority("-1"), in},
        {"priority 0", priority("0"), ok},
        {"priority 10000", priority("10000"), ok},
        {"priority 10001", priority("10001"), in},
        {"priority 1e3", priority("1e3"), in},
        {"incoming over http",
         [](BotEditorState& s) {
             enableIncoming(s);
             s.incoming.url = u"http://bots.example/in"_s;
         },
         in},
        {"incoming without host",
         [](BotEditorState& s) {
             enableIncoming(s);
             // Three slashes leave the host empty, so the https scheme alone does not make the
             // address acceptable.
             s.incoming.url = u"https:///in"_s;
         },
         in},
        {"incoming without chats",
         [](BotEditorState& s) {
             enableIncoming(s);
             s.incoming.chats.clear();
         },
         in},
        {"incoming for all personal chats",
         [](BotEditorState& s) {
             enableIncoming(s);
             // With the flag for all personal chats set, an empty chat list is no longer an error.
             s.incoming.chats.clear();
             s.incoming.all = true;
         },
         ok},
        {"incoming without its permission",
         [](BotEditorState& s) {
             enableIncoming(s);
             s.permissions.removeAll(u"messages.process_incoming"_s);
         },
         in},
        {"an invalid processor that is off is not checked",
         [](BotEditorState& s) {
             // Neither value would pass if the processor were on, so a half-filled processor does
             // not stop the user from saving the rest.
             s.incoming.url = u"ftp://x"_s;
             s.incoming.timeout = u"1"_s;
         },
         ok},
        {"both invalid: incoming first",
         [](BotEditorState& s) {
             s.incoming.enabled = true;
             s.outgoing.enabled = true;
         },
         in},
        {"outgoing invalid", [](BotEditorState& s) { s.outgoing.enabled = true; }, out},
        {"name of blanks", [](BotEditorState& s) { s.name = u"   "_s; }, form},
        {"webhook over http", [](BotEditorState& s) { s.url = u"http://bots.example/webhook"_s; }, form},
        {"webhook not a URL", [](BotEditorState& s) { s.url = u"https://exa mple/"_s; }, form},
        {"chats without webhook", [](BotEditorState& s) { s.url = u"  "_s; }, form},
        {"all personal chats without webhook",
         [](BotEditorState& s) {
             s.url.clear();
             // With the selection gone, the flag alone is what calls for a webhook.
             s.selected.clear();
             s.allPersonalChats = true;
         },
         form},
        {"no webhook, no chats, permissions only",
         [](BotEditorState& s) {
             s.url.clear();
             s.selected.clear();
         },
         ok},
        {"new bot with nothing to do",
         [](BotEditorState& s) {
             // The webhook address is still set, so an address by itself does not count as
             // something for a new bot to do; it needs a chat or a permission.
             s.selected.clear();
             s.permissions.clear();
         },
         form},
        {"edited bot with nothing to do",
         [](BotEditorState& s) {
             // The same form as in the case before, but an existing bot may be stripped of its
             // chats and permissions.
             s.selected.clear();
             s.permissions.clear();
         },
         ok, false},
        {"100 chats",
         [](BotEditorState& s) {
             // The form starts with one chat, so the loop's 99 additions make exactly 100. The
             // made-up ids do no harm, because validate sees just the state and not the list of
             // known chats.
             for (int i = 1; i < kMaxBotChats; ++i) s.selected.append(QString::number(i));
         },
         ok},
        {"101 chats even for all personal chats",
         [](BotEditorState& s) {
             // Here the bound is included, which adds 100 ids to the first one and gives 101. The
             // flag set afterwards does not lift the limit on the list.
             for (int i = 1; i <= kMaxBotChats; ++i) s.selected.append(QString::number(i));
             s.allPersonalChats = true;
         },
         form},
    };
    for (const Case& c : cases) {
        // Every case starts from a new valid form, so no edit carries over into the next one.
        BotEditorState state = validForm();
        c.edit(state);
        EXPECT_EQ(BotEditorController::validate(state, c.newBot), c.expected) << c.what;
    }
}

// Alice with one bot of her own on the fake server.
class BotEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string token;
        // The user must exist before a token can be issued for it, and the transport is built
        // afterwards because it takes the finished token.
        server.withLock([&] {
            server.accounts().addUser("alice", "pw");
            token = server.accounts().issueToken("alice", std::nullopt);
        });
        transport = std::make_unique<ApiTransport>(server.origin(), fromStd(token));
    }
    // Passes a link through the real parser, so a test's link must be one that the program
    // accepts. The controller is given the fixture's transport by reference and must not outlive
    // the fixture.
    std::unique_ptr<BotEditorController> editor(std::optional<BotRecord> bot, std::optional<QString> link = {},
                                                BotContextSource context = editorContext) {
        std::optional<ActionLink> parsed;
        if (link) {
            parsed = ActionLink::parse(*link);
            EXPECT_TRUE(parsed) << link->toStdString();
        }
        return std::make_unique<BotEditorController>(std::move(bot), parsed, *transport, editorChats(), context);
    }

    FakeTarvoServer server;
    // Refers into the server, so it has to be declared after it. The transport comes last and is
    // therefore destroyed first, while the server it talks to still exists.
    FakeBots& bots = server.bots();
    std::unique_ptr<ApiTransport> transport;
};

// Mixes usable values with ones that must be dropped: a repeated permission, an unknown
// permission, an unknown chat, a group given as a personal chat, a group that was left, and a
// channel without the right to write. It has an incoming address but no outgoing one.
const char* const kFullLink =
    "https://tarvohalden.app/action/bot?name=Linked&url=https%3A%2F%2Fl.example%2Fwebhook"
    "&permission=audio.read&permission=bots.spy&permission=messages.process_incoming&permission=audio.read"
    "&chat_id=11111111111111111111111111111111&chat_id=22222222222222222222222222222222"
    "&chat_id=ffffffffffffffffffffffffffffffff&scope=all_personal&permission=messages.process_outgoing"
    "&incoming_url=https%3A%2F%2Fl.example%2Fin&incoming_timeout_ms=2000&incoming_priority=7"
    "&incoming_chat_id=22222222222222222222222222222222&incoming_chat_id=55555555555555555555555555555555"
    "&incoming_chat_id=33333333333333333333333333333333&incoming_scope=all_personal"
    "&outgoing_chat_id=33333333333333333333333333333333&outgoing_chat_id=44444444444444444444444444444444";

TEST_F(BotEditorTest, TheRecordWinsThenTheLinkThenTheDefault) {
    // A new bot from the link alone.
    auto fromLink = editor(std::nullopt, QString::fromLatin1(kFullLink));
    const BotEditorState& linked = fromLink->state();
    EXPECT_EQ(linked.name, u"Linked"_s);
    EXPECT_EQ(linked.url, u"https://l.example/webhook"_s);
    EXPECT_FALSE(linked.id);
    EXPECT_EQ(linked.selected, QStringList{kP1});  // only personal chats, only known ones
    EXPECT_TRUE(linked.allPersonalChats);
    EXPECT_TRUE(linked.enabled);
    EXPECT_TRUE(linked.autoConnect);
    // The repeated audio.read appears once, and the unknown name is kept apart for display instead
    // of being granted or silently lost.
    EXPECT_EQ(linked.permissions,
              (QStringList{u"audio.read"_s, u"messages.process_incoming"_s, u"messages.process_outgoing"_s}));
    EXPECT_EQ(fromLink->unknownPermissions(), QStringList{u"bots.spy"_s});
    EXPECT_TRUE(linked.incoming.enabled);
    EXPECT_TRUE(linked.incoming.all);
    // Of the three incoming ids in the link, the group that was left is dropped; the other two
    // keep the link's order.
    EXPECT_EQ(linked.incoming.chats, (QStringList{kG1, kC1}));
    EXPECT_EQ(linked.incoming.url, u"https://l.example/in"_s);
    EXPECT_EQ(linked.incoming.timeout, u"2000"_s);
    EXPECT_EQ(linked.incoming.priority, u"7"_s);
    // The link names outgoing chats but gives no outgoing address, and the processor starts
    // switched off with its eligible chat already chosen.
    EXPECT_FALSE(linked.outgoing.enabled);
    EXPECT_EQ(linked.outgoing.chats, QStringList{kC2});  // a channel I only read is not eligible
    EXPECT_EQ(linked.outgoing.timeout, u"3000"_s);
    EXPECT_EQ(linked.outgoing.priority, u"100"_s);

    // An edited record ignores any link and keeps its own values, defaults only where it has none.
    auto edited = editor(BotRecord(ordered_json::parse(
                             R"({"id":"e1","name":"Rec","url":"","chat_ids":["x","x","y"],"auto_connect":false,
                             "permissions":[],"incoming_processor":{"enabled":false,"url":"https://r/in",
                             "timeout_ms":150,"chat_ids":["g1"]}})")),
                         QString::fromLatin1(kFullLink));
    const BotEditorState& own = edited->state();
    EXPECT_EQ(own.name, u"Rec"_s);
    // The record's address is present but empty, and that counts as a value: neither the link nor
    // a default fills it in.
    EXPECT_EQ(own.url, u""_s);
    EXPECT_EQ(own.id, u"e1"_s);
    // Duplicates are removed, but ids from a record stay even though they are not among the known
    // chats. Links are filtered more strictly.
    EXPECT_EQ(own.selected, (QStringList{u"x"_s, u"y"_s}));
    EXPECT_FALSE(own.allPersonalChats);
    EXPECT_TRUE(own.enabled);  // absent: on
    EXPECT_FALSE(own.autoConnect);
    EXPECT_TRUE(own.permissions.isEmpty());
    EXPECT_TRUE(edited->unknownPermissions().isEmpty());
    // Tells that the record came with this processor, whether on or off. On saving, it decides if
    // a processor that is off is sent at all.
    EXPECT_TRUE(own.incoming.hadConfig);
    EXPECT_FALSE(own.incoming.enabled);
    EXPECT_EQ(own.incoming.timeout, u"150"_s);
    EXPECT_EQ(own.incoming.priority, u"100"_s);
    EXPECT_EQ(own.incoming.chats, QStringList{u"g1"_s});
    EXPECT_FALSE(own.outgoing.hadConfig);
    EXPECT_TRUE(own.outgoing.url.isEmpty());

    // Nothing at all: the defaults.
    auto blank = editor(std::nullopt);
    EXPECT_TRUE(blank->state().name.isEmpty());
    EXPECT_TRUE(blank->state().autoConnect);
    EXPECT_FALSE(blank->state().incoming.enabled);
    EXPECT_EQ(blank->state().incoming.timeout, u"3000"_s);
}

TEST_F(BotEditorTest, ALinkOnlyPrefillsAndAFailedSaveRetriesWithTheSameId) {
    auto form = editor(std::nullopt, QString::fromLatin1(kFullLink));
    std::vector<ordered_json> saved;
    QObject::connect(form.get(), &BotEditorController::saved,
                     [&saved](const ordered_json& reply) { saved.push_back(reply); });
    // Opening a form from a link must not contact the server; nothing happens until the user
    // saves.
    EXPECT_TRUE(server.requests().empty());

    // The two scripted refusals meet the first two saves in this order, and the third save reaches
    // the fake server's own handling. A 403 has its own message, s250, while the 500 gets the
    // general s251.
    server.script("POST", "/api/v1/bots", FakeResponse::error(403, "forbidden"));
    server.script("POST", "/api/v1/bots", FakeResponse::error(500, "oops"));
    await(form->save());
    EXPECT_EQ(form->state().error, u"s250"_s);
    await(form->save());
    EXPECT_EQ(form->state().error, u"s251"_s);
    EXPECT_FALSE(form->state().busy);
    await(form->save());
    EXPECT_FALSE(form->state().error);
    ASSERT_EQ(saved.size(), 1u);

    const auto posts = server.requestsTo("/api/v1/bots");
    ASSERT_EQ(posts.size(), 3u);
    // The id is chosen by the form and stays the same over all three attempts. If a reply were
    // lost after the server had already created the bot, a retry would name that same bot and not
    // add another.
    const std::string id = ordered_json::parse(posts[0].body).at("id").get<std::string>();
    EXPECT_EQ(id.size(), 32u);
    for (const auto& post : posts) EXPECT_EQ(ordered_json::parse(post.body).at("id"), id);
    const ordered_json& reply = saved.front();
    EXPECT_EQ(reply.at("token"), "bot-token-" + id + "-1");
    // The incoming processor went (on); the outgoing one never existed and is off.
    const ordered_json body = ordered_json::parse(posts[2].body);
    // The comparison is on text, so the order of the keys counts as well as their values. Timeout
    // and priority must go out as numbers although the form holds them as strings.
    EXPECT_EQ(
        dumpJson(body.at("incoming_processor")),
        R"({"enabled":true,"url":"https://l.example/in","timeout_ms":2000,"priority":7,)"
        R"("all_personal_chats":true,"chat_ids":["22222222222222222222222222222222","33333333333333333333333333333333"]})");
    EXPECT_FALSE(body.contains("outgoing_processor"));
}

TEST_F(BotEditorTest, ProcessorsGoWhenOnOrWhenTheRecordHadThem) {
    server.withLock([&] {
        // The stored processor has no timeout and no priority, which is why the defaults 3000 and
        // 100 are expected in the update further down.
        bots.addBot("alice", ordered_json::parse(R"({"id":"0123456789abcdef0123456789abcdef","name":"Rec",
            "permissions":["messages.process_incoming"],
            "incoming_processor":{"enabled":true,"url":"https://r/in","chat_ids":["p1"]}})"));
    });
    const QList<BotRecord> listed = await(listBots(*transport));
    auto form = editor(listed[0]);
    // Unticking the permission switches the processor off; it is still sent, as off.
    form->setPermission(u"messages.process_incoming"_s, false);
    EXPECT_FALSE(form->state().incoming.enabled);
    // The processor is off by now, so the unusable text does not block the save; the default 3000
    // is sent in its place.
    form->setProcessorTimeout(BotDirection::Incoming, u"not a number"_s);
    await(form->save());
    ASSERT_FALSE(form->state().error) << form->state().error->toStdString();
    const ordered_json body = ordered_json::parse(server.requestsTo("/api/v1/bots/update").back().body);
    EXPECT_EQ(dumpJson(body.at("incoming_processor")),
              R"({"enabled":false,"url":"https://r/in","timeout_ms":3000,"priority":100,)"
              R"("all_personal_chats":false,"chat_ids":["p1"]})");
    // The record had no outgoing processor and none was switched on, so the key is left out and
    // not sent as off.
    EXPECT_FALSE(body.contains("outgoing_processor"));
    EXPECT_EQ(body.at("id"), "0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(body.at("auto_connect").get<bool>());

    // An edited record whose processor is on without its permission cannot be saved as it is.
    auto stale = editor(BotRecord(ordered_json::parse(
        R"({"id":"0123456789abcdef0123456789abcdef","name":"Rec","incoming_processor":{"enabled":true,"url":"https://r/in","chat_ids":["p1"]}})")));
    // Earlier saves have left requests behind. Clearing them lets the empty check below show that
    // validation stopped this save before anything was sent.
    server.clearRequests();
    await(stale->save());
    EXPECT_EQ(stale->state().error, u"incoming_invalid"_s);
    EXPECT_TRUE(server.requests().empty());
    // Granting the permission removes the conflict and leaves the processor on, so the same form
    // can now be saved.
    stale->setPermission(u"messages.process_incoming"_s, true);
    EXPECT_TRUE(stale->state().incoming.enabled);
    await(stale->save());
    EXPECT_FALSE(stale->state().error);
}

TEST_F(BotEditorTest, ServerRefusalsAndAFailedContextShowTheirTexts) {
    auto form = editor(std::nullopt, {}, failingContext);
    // The name and one permission make the form valid. The failure must then come from the
    // context, which is fetched before the bot request is sent, as the check for no request shows.
    form->setName(u"Echo"_s);
    form->setPermission(u"audio.read"_s, true);
    await(form->save());
    EXPECT_EQ(form->state().error, u"s251"_s);
    EXPECT_TRUE(server.requestsTo("/api/v1/bots").empty());

    // The server refuses a webhook that is not https itself too (400), shown as the general failure.
    auto other = editor(std::nullopt);
    other->setName(u"Echo"_s);
    other->setPermission(u"audio.read"_s, true);
    // A conflict gets the same general message as the server error and the failed context; among
    // the refusals tested here, 403 alone has its own text.
    server.script("POST", "/api/v1/bots", FakeResponse::error(409, "bot_exists"));
    await(other->save());
    EXPECT_EQ(other->state().error, u"s251"_s);
}

}  // namespace
}  // namespace tarvo::test
