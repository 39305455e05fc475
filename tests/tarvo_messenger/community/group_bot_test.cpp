/*
 * Runs GroupBotController against a fake community server and checks both the state it exposes and
 * the requests it sends. The fixture seeds one group, its members and their bots. A test then
 * opens a loaded controller for one user, with the confirmation dialog replaced by a recorder
 * whose answer the test sets. From there the tests follow a grant from choice through request and
 * retry to approval and revocation. The last test checks webhookOrigin alone, which yields the
 * address line shown in the request dialog.
 */
#include "tarvo_messenger/community/group_bot_controller.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/fake_chats.h"
#include "tests/tarvo_messenger/community/community_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

const std::string kRequestPath = "/api/v1/communities/bots/request";
const std::string kHelperId(32, 'e');
const std::string kReaderId(32, 'f');

// A separate coroutine rather than a coroutine lambda: the value lives in this frame, while a
// capturing lambda would read it through a closure that may already be gone.
QCoro::Task<bool> answerWith(bool value) {
    co_return value;
}

// What the user was asked, and the answer they give.
struct Asked {
    bool answer = true;
    QStringList titles;
    QStringList bodies;
};

// The callback keeps a reference, so the Asked must outlive the controller. The answer is read at
// each call, which lets a test change it after the controller is built.
GroupBotController::Confirm confirmFrom(Asked& asked) {
    return [&asked](QString title, QString body) {
        asked.titles.append(title);
        asked.bodies.append(body);
        return answerWith(asked.answer);
    };
}

// The defaults describe a usable bot; a test overrides just the property it wants to spoil.
ordered_json bot(const std::string& id, const char* name, const char* url, bool enabled = true,
                 bool connectionPending = false) {
    return {{"id", id}, {"name", name}, {"url", url}, {"enabled", enabled}, {"connection_pending", connectionPending}};
}

ordered_json body(const RecordedRequest& request) {
    return ordered_json::parse(request.body);
}

struct GroupBots : ::testing::Test {
    GroupBots() {
        s.addCommunity(kGardenId, "group", "Garden", {{"olga", "owner"}, {kMe, "member"}, {"bob", "member"}});
        s.server.withLock([&] {
            s.chats.setGroupBotsEnabled(kGardenId, true);
            s.bots.addBot(kMe, bot(kHelperId, "Helper", "https://helper.example:8443/hook"));
            // Each of the next three bots fails in one way: disabled, connection still pending, or
            // no webhook address. If one check were dropped, exactly one extra bot would be
            // offered.
            s.bots.addBot(kMe, bot(std::string(32, '1'), "Off", "https://off.example", false));
            s.bots.addBot(kMe, bot(std::string(32, '2'), "Waiting", "https://wait.example", true, true));
            s.bots.addBot(kMe, bot(std::string(32, '3'), "No hook", ""));
            s.bots.addBot("bob", bot(kReaderId, "Reader", "https://reader.example/"));
        });
    }
    // The manager flag comes from the test and not from the seeded roles, so it has to agree with
    // the user's role in the group. The load is awaited, so the page is filled on return.
    std::unique_ptr<GroupBotController> screen(CommunityUser& user, bool manager, Asked& asked) {
        auto controller = std::make_unique<GroupBotController>(*user.directory, QString::fromStdString(kGardenId),
                                                               manager, confirmFrom(asked));
        await(controller->load());
        return controller;
    }
    std::vector<RecordedRequest> requests() const { return s.server.requestsTo(kRequestPath); }

    CommunityServer s;
    Asked asked;
};

TEST_F(GroupBots, OnlyUsableOwnBotsAreOfferedAndALostChoiceIsCleared) {
    auto page = screen(*s.me, false, asked);
    EXPECT_EQ(page->state().eligible, (QList<OwnBotChoice>{{QString::fromStdString(kHelperId), u"Helper"_s}}));
    page->choose(QString::fromStdString(kHelperId));
    // The first reload adds a bot but still lists the chosen one, so the choice has to survive.
    s.server.withLock([&] { s.bots.addBot(kMe, bot(std::string(32, '4'), "Later", "https://later.example")); });
    await(page->load());
    EXPECT_EQ(page->state().chosenBotId, QString::fromStdString(kHelperId));
    // This scripted reply lists only "Later". The chosen Helper is gone from it, and keeping its
    // id would leave a choice that the list no longer contains.
    s.server.script("GET", "/api/v1/bots",
                    FakeResponse::json({{"bots", {bot(std::string(32, '4'), "Later", "https://l")}}}));
    await(page->load());
    EXPECT_FALSE(page->state().chosenBotId);
    EXPECT_TRUE(page->state().installed.isEmpty());
}

TEST_F(GroupBots, ARequestIsConfirmedSentAndRetriedUnderOneGrantId) {
    auto page = screen(*s.me, false, asked);
    page->choose(QString::fromStdString(kHelperId));
    page->setReply(true);
    // The script covers one request: the first attempt fails and the second reaches the normal
    // handler.
    s.server.script("POST", kRequestPath, FakeResponse::error(500, "down"));
    await(page->requestChosen());
    EXPECT_EQ(page->state().errorKey, u"group_ai_error"_s);
    EXPECT_FALSE(page->state().busy);
    EXPECT_EQ(asked.titles.at(0), l10n::tr("group_ai_request"));
    // The body is consent, bot name, webhook origin and mode, one per line. The origin keeps port
    // 8443 but drops the /hook path.
    EXPECT_EQ(asked.bodies.at(0), QStringList({l10n::tr("group_ai_consent"), u"Helper"_s,
                                               u"https://helper.example:8443"_s, l10n::tr("group_ai_reply")})
                                      .join(u'\n'));
    await(page->requestChosen());
    EXPECT_TRUE(page->state().errorKey.isEmpty());
    ASSERT_EQ(requests().size(), 2u);
    const ordered_json first = body(requests().at(0));
    // Equal bodies mean an equal grant_id, so a retry after a failure repeats the same grant
    // instead of asking for a second one.
    EXPECT_EQ(first, body(requests().at(1)));
    std::vector<std::string> keys;
    // ordered_json keeps the members in the order they were sent, so this pins both the exact set
    // of fields and their order.
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"bot_id", "chat_id", "grant_id", "previous_grant_id", "reply"}));
    // No grant exists for this bot yet, so there is nothing to replace.
    EXPECT_EQ(first["previous_grant_id"], "");
    EXPECT_EQ(first["reply"], true);
    ASSERT_EQ(page->state().installed.size(), 1);
    const CommunityBotCard card = page->state().installed.at(0);
    EXPECT_TRUE(card.pending);
    EXPECT_FALSE(card.canApprove);
    EXPECT_TRUE(card.canRevoke);  // my own bot

    // A new request for the same bot names a new grant and replaces the last one.
    page->setReply(false);
    await(page->requestChosen());
    ASSERT_EQ(requests().size(), 3u);
    const ordered_json again = body(requests().at(2));
    EXPECT_NE(again["grant_id"], first["grant_id"]);
    EXPECT_EQ(again["previous_grant_id"], first["grant_id"]);
    // Index 2, because the retry asked for confirmation too: three requests, three dialogs.
    EXPECT_EQ(asked.bodies.at(2).split(u'\n').at(1), u"Helper"_s);
    EXPECT_EQ(asked.bodies.at(2).split(u'\n').at(2), u"https://helper.example:8443"_s);
    // The server keeps the replaced grant beside the new one, hence two, although the retry added
    // none.
    s.server.withLock([&] { EXPECT_EQ(s.grants.grants(kGardenId, kHelperId).size(), 2u); });
}

TEST_F(GroupBots, TheManagerApprovesAndOwnersOfBotsRevokeOnlyTheirOwn) {
    auto bob = s.signIn("bob");
    // Declared before the controller that refers to it, so it is destroyed after it.
    Asked bobAsked;
    auto bobs = screen(*bob, false, bobAsked);
    bobs->choose(QString::fromStdString(kReaderId));
    await(bobs->requestChosen());
    auto mine = screen(*s.me, false, asked);
    mine->choose(QString::fromStdString(kHelperId));
    await(mine->requestChosen());

    // A member sees revoke on their own bot only, approve nowhere.
    ASSERT_EQ(mine->state().installed.size(), 2);
    EXPECT_FALSE(mine->state().installed.at(0).canRevoke);  // bob's
    EXPECT_TRUE(mine->state().installed.at(1).canRevoke);
    EXPECT_FALSE(mine->state().installed.at(0).canApprove || mine->state().installed.at(1).canApprove);
    // And the server refuses a member's approval or revocation of another's bot.
    await(mine->approve(0));
    // The controller sends the approval even though the card's canApprove is false; the refusal
    // comes back as an error key.
    EXPECT_EQ(mine->state().errorKey, u"group_ai_error"_s);
    await(mine->revoke(0));
    EXPECT_EQ(mine->state().errorKey, u"group_ai_error"_s);

    auto olga = s.signIn("olga");
    Asked olgaAsked;
    auto manager = screen(*olga, true, olgaAsked);
    ASSERT_EQ(manager->state().installed.size(), 2);
    for (const CommunityBotCard& card : manager->state().installed) {
        EXPECT_TRUE(card.canApprove && card.canRevoke);
    }
    manager->setReply(true);
    await(manager->approve(0));
    EXPECT_TRUE(manager->state().errorKey.isEmpty());
    const auto approvals = s.server.requestsTo("/api/v1/communities/bots/approve");
    // Two, because my refused attempt was sent as well. The manager's approval is therefore the
    // second one.
    ASSERT_EQ(approvals.size(), 2u);
    std::vector<std::string> keys;
    const ordered_json approval = body(approvals.at(1));
    for (const auto& [key, value] : approval.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"bot_id", "chat_id", "grant_id"}));
    // The dialog shows the grant's own mode, not the switch's.
    EXPECT_EQ(olgaAsked.bodies.at(0).split(u'\n').at(3), l10n::tr("group_ai_read"));
    const CommunityBotCard approved = manager->state().installed.at(0);
    EXPECT_TRUE(approved.effective);
    EXPECT_FALSE(approved.canApprove);

    // Index 1 is my own bot, still pending. After revocation the card stays in the list, neither
    // pending nor effective.
    await(manager->revoke(1));
    EXPECT_EQ(olgaAsked.bodies.at(1), l10n::tr("group_ai_stop_notice"));
    EXPECT_FALSE(manager->state().installed.at(1).pending);
    EXPECT_FALSE(manager->state().installed.at(1).effective);
}

TEST_F(GroupBots, ANoSendsNothing) {
    auto page = screen(*s.me, false, asked);
    page->choose(QString::fromStdString(kHelperId));
    asked.answer = false;
    await(page->requestChosen());
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(page->state().busy);
    // One title shows that the question really was asked, so the empty request list is due to the
    // answer and not to an earlier stop.
    EXPECT_EQ(asked.titles.size(), 1);
}

TEST_F(GroupBots, TheChatIdIsSentEncodedAndOnlyInItsOwnForm) {
    auto page = screen(*s.me, false, asked);
    EXPECT_EQ(s.server.requestsTo("/api/v1/communities/bots").at(0).target,
              "/api/v1/communities/bots?chat_id=" + kGardenId);
    // Pasted unescaped into the query, this id would add a second chat_id parameter. The load ends
    // in an error and the count stays at the one request made by the first page, so nothing was
    // sent for it.
    GroupBotController odd(*s.me->directory, u"a&chat_id=b"_s, false, confirmFrom(asked));
    await(odd.load());
    EXPECT_EQ(odd.state().errorKey, u"group_ai_error"_s);
    EXPECT_EQ(s.server.requestsTo("/api/v1/communities/bots").size(), 1u);
}

TEST(WebhookOrigin, SchemeHostAndAPortOtherThanTheDefault) {
    struct Case {
        QString url;
        QString origin;
    };
    const Case cases[] = {
        {u"https://bot.example/hook?x=1"_s, u"https://bot.example"_s},
        {u"https://bot.example:443/hook"_s, u"https://bot.example"_s},
        {u"https://bot.example:8443"_s, u"https://bot.example:8443"_s},
        {u"http://bot.example:80/"_s, u"http://bot.example"_s},
        {u"HTTPS://Bot.Example/"_s, u"https://bot.example"_s},
        {u"ftp://bot.example/"_s, QString()},
        {u"mailto:bot@example"_s, QString()},
        {u"not a url"_s, QString()},
    };
    // Default ports are dropped (443 for https, 80 for http), scheme and host come out in lower
    // case, and anything but a web address gives an empty string. QString equality treats null and
    // empty alike, so the last three cases fix only that the result is empty.
    for (const Case& c : cases) EXPECT_EQ(webhookOrigin(c.url), c.origin) << c.url.toStdString();
}

}  // namespace
}  // namespace tarvo::test
