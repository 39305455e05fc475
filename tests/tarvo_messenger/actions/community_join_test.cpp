/*
 * Checks joining a public community by id, both as a bare operation on a transport and as a
 * followed link that goes through the directory. A test usually puts one community on the fake
 * server, then awaits the operation with a confirmation callback that notes the title it was given
 * and returns a preset answer. What counts afterwards is the returned value, the titles asked and
 * the requests the server received, since a refusal must show up as a request that was not sent.
 */
#include "tarvo_messenger/actions/community_join.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/errors.h"
#include "tests/tarvo_messenger/directory/served_directory.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

// A letter is needed here: toUpper would leave an id of digits unchanged, and the upper-case entry
// of the malformed ids would then be well formed.
const std::string kCommunity(32, 'c');
const QString kCommunityId = QString::fromStdString(kCommunity);

// The user's answer and the titles they were asked about.
struct Asker {
    bool answer = true;
    QStringList asked;
};

// The value is a parameter, so it is copied into the coroutine's own frame. The lambda below can
// then stay a plain function whose capture need not outlive the call.
QCoro::Task<bool> answer(bool value) {
    co_return value;
}

// The callback holds a reference, so the asker must outlive it. The answer is read when the
// question is put, which lets a test change it up to that moment.
JoinConfirmation confirmation(Asker& asker) {
    return [&asker](QString title) {
        asker.asked.append(title);
        return answer(asker.answer);
    };
}

// Catches FormatError alone; another exception leaves the helper and fails the test. A task that
// succeeds gives a text that matches no expected key.
QString failureText(QCoro::Task<std::optional<ordered_json>> task) {
    try {
        await(std::move(task));
    } catch (const FormatError& e) {
        return e.key();
    }
    return u"no format error"_s;
}

struct CommunityJoin : ::testing::Test {
    // The fields are applied after the group is created, so they can replace what it was created
    // with, such as its type or id. Both steps share one lock.
    void addCommunity(ordered_json fields, std::map<std::string, std::string> members = {}) {
        s.server.withLock([&] {
            s.chats.addCommunity(kCommunity, "group", std::move(members));
            s.chats.setFields(kCommunity, fields);
        });
    }
    std::size_t joins() const { return s.server.requestsTo("/api/v1/communities/join").size(); }

    ServedDirectory s;
    Asker asker;
};

TEST_F(CommunityJoin, ConfirmedJoinAnswersTheJoinedRecord) {
    addCommunity({{"visibility", "public"}, {"title", "Garden"}, {"deleted", false}});
    const auto record = await(joinPublicCommunity(*s.transport, kCommunityId, confirmation(asker)));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["viewer_role"], "member");
    EXPECT_EQ(asker.asked, QStringList{u"Garden"_s});
    ASSERT_EQ(joins(), 1u);
    // Comparing the whole body shows that the request carries the id and nothing else.
    EXPECT_EQ(s.server.requestsTo("/api/v1/communities/join")[0].body, R"({"id":")" + kCommunity + R"("})");
    // The operation itself stores nothing.
    EXPECT_FALSE(s.directory->state().contains("chats"));
}

TEST_F(CommunityJoin, DeclinedJoinSendsNothingAndAnswersNull) {
    addCommunity({{"visibility", "public"}, {"title", nullptr}});
    asker.answer = false;
    EXPECT_FALSE(await(joinPublicCommunity(*s.transport, kCommunityId, confirmation(asker))));
    EXPECT_EQ(asker.asked, QStringList{kCommunityId});  // no title: asked by id
    EXPECT_EQ(joins(), 0u);
}

TEST_F(CommunityJoin, MemberAlreadyIsAnsweredWithoutAsking) {
    addCommunity({{"visibility", "public"}}, {{kMe, "member"}});
    const auto record = await(joinPublicCommunity(*s.transport, kCommunityId, confirmation(asker)));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["id"], kCommunity);
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_EQ(joins(), 0u);
}

TEST_F(CommunityJoin, OnlyLivePublicGroupsAndChannelsWithTheIdJoin) {
    struct Case {
        const char* name;
        ordered_json fields;
    };
    // Each row spoils one condition of an otherwise joinable group. In "another id" the group is
    // still found under the requested id, but its record names a different one.
    const Case cases[] = {
        {"private", {{"visibility", "private"}}},
        {"no visibility", {{"title", "x"}}},
        {"deleted", {{"visibility", "public"}, {"deleted", true}}},
        {"another id", {{"visibility", "public"}, {"id", std::string(32, 'd')}}},
        {"not a community type", {{"visibility", "public"}, {"type", "direct"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per case keeps the count of join requests at that case's own; the asker is
        // shared and checked once after the loop.
        ServedDirectory fresh;
        fresh.server.withLock([&] {
            fresh.chats.addCommunity(kCommunity, "group", {});
            fresh.chats.setFields(kCommunity, c.fields);
        });
        EXPECT_EQ(failureText(joinPublicCommunity(*fresh.transport, kCommunityId, confirmation(asker))),
                  u"action_invalid"_s);
        EXPECT_EQ(fresh.server.requestsTo("/api/v1/communities/join").size(), 0u);
    }
    EXPECT_TRUE(asker.asked.isEmpty());
}

TEST_F(CommunityJoin, MalformedIdFailsBeforeAnyRequest) {
    // In turn: upper case, 31 characters, 33 characters, and a relative path that must not end up
    // in a request.
    const QStringList ids{kCommunityId.toUpper(), kCommunityId.left(31), kCommunityId + u'c', u"../x"_s};
    for (const QString& id : ids) {
        EXPECT_EQ(failureText(joinPublicCommunity(*s.transport, id, confirmation(asker))), u"action_invalid"_s);
    }
    EXPECT_TRUE(s.server.requests().empty());
}

TEST_F(CommunityJoin, FollowedLinkStoresTheRecordThroughTheDirectory) {
    addCommunity({{"visibility", "public"}, {"title", "Garden"}});
    const auto key = await(followCommunityLink(*s.directory, kCommunityId, confirmation(asker)));
    EXPECT_EQ(key, u'@' + kCommunityId);
    const ordered_json stored = s.directory->state()["chats"][kCommunity];
    // The role is the one gained by joining, so the record stored is from after the join and not
    // the one read before the question.
    EXPECT_EQ(stored["viewer_role"], "member");
    EXPECT_EQ(stored["title"], "Garden");
    EXPECT_TRUE(s.directory->subscribed(u'@' + kCommunityId));
}

TEST_F(CommunityJoin, DeclinedLinkStoresNothing) {
    addCommunity({{"visibility", "public"}});
    asker.answer = false;
    EXPECT_FALSE(await(followCommunityLink(*s.directory, kCommunityId, confirmation(asker))));
    EXPECT_FALSE(s.directory->state().contains("chats"));
    EXPECT_TRUE(s.server.requestsTo("/api/v1/chats").empty());
}

}  // namespace
}  // namespace tarvo::test
