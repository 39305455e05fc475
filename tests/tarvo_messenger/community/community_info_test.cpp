/*
 * Tests the community info page's logic without widgets: first the table that turns a role into
 * permitted controls, then the controller against the fake server. A typical test builds a
 * controller with page(), awaits load() so that the state is filled, awaits one action, and then
 * compares the controller's state with the requests the server recorded and the record kept in the
 * user's account. Two error keys tell the failures apart: s344 after a load that failed, s345
 * after an action that was refused.
 */
#include "tarvo_messenger/community/community_info_controller.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "tests/support/async.h"
#include "tests/support/fake_chats.h"
#include "tests/tarvo_messenger/community/community_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

const std::string kInfoPath = "/api/v1/communities/info";

// The bots flag affects only the third control: a viewer without a role gets join alone, or join
// and bots when the flag is set. An unknown role such as "moderator" is treated as a member. An
// owner may delete but not leave, an admin may edit but gets no role menus, and a deleted
// community gives the default controls whatever the role or flag.
TEST(CommunityRoles, OneTableOfWhatEachViewerMayDo) {
    struct Case {
        const char* role;
        bool deleted;
        bool bots;
        CommunityControls expected;
    };
    // join, switch, bots, edit, members, leave, delete, role menus, bot manager
    const Case cases[] = {
        {"", false, false, {true, false, false, false, false, false, false, false, false}},
        {"", false, true, {true, false, true, false, false, false, false, false, false}},
        {"member", false, false, {false, true, false, false, true, true, false, false, false}},
        {"member", false, true, {false, true, true, false, true, true, false, false, false}},
        {"admin", false, false, {false, true, false, true, true, true, false, false, false}},
        {"owner", false, true, {false, true, true, true, true, false, true, true, true}},
        {"moderator", false, false, {false, true, false, false, true, true, false, false, false}},
        {"owner", true, true, {}},
        {"", true, true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(communityControls(QString::fromLatin1(c.role), c.deleted, c.bots), c.expected)
            << c.role << " deleted=" << c.deleted << " bots=" << c.bots;
    }
    const CommunityControls owner = communityControls(u"owner"_s, false, false);
    // A role menu needs both a viewer whose controls allow it and a target who is not an owner.
    // The target's role may be unknown, as with eve, while an admin gets no menu even for a plain
    // member.
    EXPECT_FALSE(roleMenuFor(owner, {u"me"_s, u"owner"_s}));
    EXPECT_TRUE(roleMenuFor(owner, {u"bob"_s, u"admin"_s}));
    EXPECT_TRUE(roleMenuFor(owner, {u"eve"_s, u"whatever"_s}));
    EXPECT_FALSE(roleMenuFor(communityControls(u"admin"_s, false, false), {u"bob"_s, u"member"_s}));
    EXPECT_STREQ(roleLabelKey(u"owner"_s), "s330");
    EXPECT_STREQ(roleLabelKey(u"admin"_s), "s331");
    // An unknown role falls back to the label that members get.
    EXPECT_STREQ(roleLabelKey(u"guest"_s), "s332");
}

struct CommunityInfo : ::testing::Test {
    CommunityInfo() {
        s.addCommunity(kGardenId, "group", "Garden", {{kMe, "owner"}, {"bob", "member"}});
        // Turned on so that the load test has a true value to find, and so that the controls
        // expected for bob below are computed with bots set to true.
        s.server.withLock([&] { s.chats.setGroupBotsEnabled(kGardenId, true); });
    }
    // Only builds the controller. The caller has to await load() before state() holds the
    // community, and the user whose directory is used must stay alive as long as the page.
    std::unique_ptr<CommunityInfoController> page(const std::string& id, CommunityUser& user) {
        return std::make_unique<CommunityInfoController>(*user.directory, QString::fromStdString(id));
    }

    CommunityServer s;
};

TEST_F(CommunityInfo, LoadShowsTheCommunityAndStoresItsRecord) {
    auto info = page(kGardenId, *s.me);
    await(info->load());
    const CommunityInfoState& state = info->state();
    ASSERT_TRUE(state.loaded);
    EXPECT_EQ(state.community.title, u"Garden"_s);
    EXPECT_EQ(state.viewerRole, u"owner"_s);
    EXPECT_EQ(state.community.memberCount, 2);
    EXPECT_TRUE(state.groupBotsEnabled);
    // The expected order is by user id, so bob precedes me although me is the owner. Later tests
    // rely on this when they read members.at(0) as bob.
    EXPECT_EQ(state.members, (QList<CommunityMember>{{u"bob"_s, u"member"_s}, {u"me"_s, u"owner"_s}}));
    EXPECT_EQ(s.me->stored(kGardenId)["viewer_role"], "owner");
    // Subscriptions are keyed by "@" followed by the chat id, while the stored record is keyed by
    // the bare id.
    EXPECT_TRUE(s.me->directory->subscribed(u'@' + QString::fromStdString(kGardenId)));
}

TEST_F(CommunityInfo, RepliesThatFailTheChecksStoreNothing) {
    // Seeds the account with a personal chat under kNewsId, so that a wrongly accepted reply would
    // have an existing record to overwrite.
    const ordered_json module = {
        {"chats", {{kNewsId, {{"id", kNewsId}, {"mode", "dh"}, {"creator_id", kMe}, {"peer_id", "bob"}}}}}};
    CommunityServer personal(document(module));
    struct Case {
        std::string asked;
        ordered_json reply;
    };
    const ordered_json garden = {{"id", kGardenId}, {"type", "group"}, {"title", "Garden"}};
    // The braces decide the JSON shape in the last two cases: one makes "members" an object where
    // an array belongs, the other makes it an array whose single entry has a role but no user_id.
    const Case cases[] = {
        // another community than the one asked for
        {kNewsId, {{"chat", garden}, {"members", ordered_json::array()}}},
        // a personal chat's id answered as a community
        {kNewsId,
         {{"chat", {{"id", kNewsId}, {"type", "channel"}, {"mode", "cloud"}}}, {"members", ordered_json::array()}}},
        // not a group or channel
        {kGardenId, {{"chat", {{"id", kGardenId}, {"mode", "cloud"}}}, {"members", ordered_json::array()}}},
        // the wrong shapes
        {kGardenId, {{"chat", "garden"}, {"members", ordered_json::array()}}},
        {kGardenId, {{"chat", garden}, {"members", {{"user_id", "bob"}}}}},
        {kGardenId, {{"chat", garden}, {"members", {{{"role", "owner"}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        // This server has no communities of its own, so the scripted reply is the only data the
        // load can receive.
        personal.server.script("GET", kInfoPath, FakeResponse::json(c.reply));
        auto info = page(c.asked, *personal.me);
        await(info->load());
        EXPECT_FALSE(info->state().loaded);
        EXPECT_EQ(info->state().errorKey, u"s344"_s);
        // Both ids are checked after each case, whichever was asked for. The garden must not
        // appear, and the personal chat must keep its mode and gain no "type". The account is
        // shared by the cases, so damage done by one would also show in those after it.
        EXPECT_TRUE(personal.me->stored(kGardenId).is_null());
        EXPECT_EQ(personal.me->stored(kNewsId)["mode"], "dh");
        EXPECT_FALSE(personal.me->stored(kNewsId).contains("type"));
    }
}

TEST_F(CommunityInfo, AChatIdThatIsNotOneIsNeverSent) {
    // The first two ids contain characters that would change the meaning of the URL, the third is
    // empty, and the last has the right length of 32 but upper-case letters.
    for (const char* id : {"a&id=b", "aaaa#x", "", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
        auto info = page(id, *s.me);
        await(info->load());
        EXPECT_EQ(info->state().errorKey, u"s344"_s) << id;
    }
    EXPECT_TRUE(s.server.requestsTo(kInfoPath).empty());
    // A valid id shows that the empty result above means something: the same lookup does find a
    // request once one is sent. The lookup uses the bare path, while target keeps the query.
    auto info = page(kGardenId, *s.me);
    await(info->load());
    EXPECT_EQ(s.server.requestsTo(kInfoPath).at(0).target, "/api/v1/communities/info?id=" + kGardenId);
}

TEST_F(CommunityInfo, AFailedReloadKeepsTheRecordShown) {
    auto info = page(kGardenId, *s.me);
    await(info->load());
    // The scripted error answers one request only. The second load fails with it and keeps the old
    // record, and the third gets the server's normal answer, which clears the error key.
    s.server.script("GET", kInfoPath, FakeResponse::error(503, "busy"));
    await(info->load());
    EXPECT_TRUE(info->state().loaded);
    EXPECT_EQ(info->state().community.title, u"Garden"_s);
    EXPECT_EQ(info->state().errorKey, u"s344"_s);
    await(info->load());
    EXPECT_TRUE(info->state().errorKey.isEmpty());
}

TEST_F(CommunityInfo, TheSwitchSendsItsOppositeAndTheServersStateComesBack) {
    auto info = page(kGardenId, *s.me);
    await(info->load());
    EXPECT_FALSE(info->state().viewerMuted);
    await(info->setNotifications(false));
    const auto mutes = s.server.requestsTo("/api/v1/communities/mute");
    ASSERT_EQ(mutes.size(), 1u);
    // The body is compared as text, so the order of the keys matters. Notifications off is sent as
    // muted true.
    EXPECT_EQ(mutes.at(0).body, R"({"id":")" + kGardenId + R"(","muted":true})");
    EXPECT_TRUE(info->state().viewerMuted);
    EXPECT_FALSE(info->state().busy);
    EXPECT_EQ(s.me->stored(kGardenId)["viewer_muted"], true);
}

TEST_F(CommunityInfo, TheServerRefusesWhatARoleMayNotDo) {
    auto bob = s.signIn("bob");
    auto info = page(kGardenId, *bob);
    await(info->load());
    EXPECT_EQ(info->controls(), communityControls(u"member"_s, false, true));
    // Not offered to a member, and refused by the server when sent anyway.
    await(info->setRole(u"me"_s, u"member"_s));
    EXPECT_EQ(info->state().errorKey, u"s345"_s);
    EXPECT_FALSE(info->state().busy);
    await(info->remove());
    EXPECT_EQ(info->state().errorKey, u"s345"_s);
    // Reads the roles from the server itself, because the page's error key alone would not prove
    // that both the role change and the removal left the community untouched.
    s.server.withLock([&] {
        EXPECT_EQ(s.chats.communityRole(kGardenId, kMe), "owner");
        EXPECT_EQ(s.chats.communityRole(kGardenId, "bob"), "member");
    });
    // The owner cannot leave, only delete.
    auto mine = page(kGardenId, *s.me);
    await(mine->load());
    await(mine->leave());
    EXPECT_EQ(mine->state().errorKey, u"s345"_s);
}

TEST_F(CommunityInfo, TheOwnerChangesRolesButNeverAnOwners) {
    auto info = page(kGardenId, *s.me);
    await(info->load());
    await(info->setRole(u"bob"_s, u"admin"_s));
    EXPECT_TRUE(info->state().errorKey.isEmpty());
    EXPECT_EQ(info->state().members.at(0), (CommunityMember{u"bob"_s, u"admin"_s}));
    const auto roles = s.server.requestsTo("/api/v1/communities/role");
    EXPECT_EQ(roles.at(0).body, R"({"id":")" + kGardenId + R"(","user_id":"bob","role":"admin"})");
    // Even the owner's own request to step down ends in the refusal key, so a community cannot
    // lose its owner this way.
    await(info->setRole(u"me"_s, u"member"_s));
    EXPECT_EQ(info->state().errorKey, u"s345"_s);
}

TEST_F(CommunityInfo, JoiningThenLeavingEndsThePage) {
    auto eve = s.signIn("eve");
    auto info = page(kGardenId, *eve);
    // The spy is attached before the first load, so the later count of 0 covers loading and
    // joining as well.
    QSignalSpy finished(info.get(), &CommunityInfoController::finished);
    await(info->load());
    EXPECT_TRUE(info->controls().join);
    EXPECT_TRUE(info->state().members.isEmpty());  // only members see members
    await(info->join());
    EXPECT_EQ(info->state().viewerRole, u"member"_s);
    // The fixture's two members plus eve.
    EXPECT_EQ(info->state().members.size(), 3);
    EXPECT_EQ(finished.count(), 0);
    await(info->leave());
    EXPECT_EQ(finished.count(), 1);
    // Leaving keeps the stored record and empties its role, so a test for having left must look at
    // viewer_role and not at whether the record exists.
    EXPECT_EQ(eve->stored(kGardenId)["viewer_role"], "");
    EXPECT_FALSE(eve->directory->subscribed(u'@' + QString::fromStdString(kGardenId)));
}

TEST_F(CommunityInfo, ADeletedCommunityOffersNothingAndRefusesEverything) {
    auto info = page(kGardenId, *s.me);
    QSignalSpy finished(info.get(), &CommunityInfoController::finished);
    await(info->load());
    await(info->remove());
    EXPECT_EQ(finished.count(), 1);
    // The deletion is seen from a second account: bob's load still succeeds and reports the
    // deleted state, with no controls, and joining is refused.
    auto bob = s.signIn("bob");
    auto after = page(kGardenId, *bob);
    await(after->load());
    EXPECT_TRUE(after->state().deleted);
    EXPECT_EQ(after->controls(), CommunityControls{});
    await(after->join());
    EXPECT_EQ(after->state().errorKey, u"s345"_s);
}

TEST_F(CommunityInfo, AnActionWhileOneRunsIsIgnored) {
    auto info = page(kGardenId, *s.me);
    await(info->load());
    // Both calls are made before either is awaited, so the second arrives while the first is still
    // running. Awaiting each call at once would make them run in turn and send two requests.
    QCoro::Task<void> first = info->setNotifications(false);
    QCoro::Task<void> second = info->setNotifications(true);
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(s.server.requestsTo("/api/v1/communities/mute").size(), 1u);
    // Muted means that the first call, with false, took effect and the second was dropped rather
    // than queued.
    EXPECT_TRUE(info->state().viewerMuted);
}

}  // namespace
}  // namespace tarvo::test
