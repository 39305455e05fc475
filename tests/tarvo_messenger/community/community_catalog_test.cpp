/*
 * Drives the community catalog controller against a fake server that holds five communities.
 * load() fetches one page per call and appends it, setQuery() narrows what has been loaded, and
 * open() stores the chosen record in the account and returns its chat key. State carries over
 * between calls, so the tests read the controller's state after a step and compare the server's
 * recorded requests with it.
 */
#include "tarvo_messenger/community/community_catalog_controller.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "tests/support/async.h"
#include "tests/tarvo_messenger/community/community_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

const std::string kCatalogPath = "/api/v1/communities";

// Builds an id of 32 characters, 31 times "c" and one hex digit, so 1 gives an id ending in "1".
// The number must be from 0 to 15, because it indexes the digit string directly.
std::string communityId(int n) {
    return std::string(31, 'c') + std::string(1, "0123456789abcdef"[n]);
}

// Sets up the communities before each test. Nothing is loaded yet, so the recorded catalog
// requests are those the test itself causes.
struct CommunityCatalog : ::testing::Test {
    CommunityCatalog() {
        for (int n = 0; n < 5; ++n) {
            // Odd numbers become channels and even ones groups; the test that opens index 1 relies
            // on getting a channel.
            s.addCommunity(communityId(n), n % 2 ? "channel" : "group", "Community " + std::to_string(n), {});
        }
    }
    QStringList titles() const {
        QStringList titles;
        for (const CommunityRow& row : catalog.state().loaded) titles.append(row.title);
        return titles;
    }
    // The catalog requests in the order the server received them, which lets tests compare cursors
    // by position.
    std::vector<RecordedRequest> pages() const { return s.server.requestsTo(kCatalogPath); }

    // The server comes first because the controller is built from its signed-in user's directory
    // and must be destroyed before it.
    CommunityServer s;
    CommunityCatalogController catalog{*s.me->directory};
};

// Five communities at two per page take three loads of 2, 2 and 1. Sent raw, the "&" in the cursor
// would start a second parameter and the "#" would cut off the rest as a fragment.
TEST_F(CommunityCatalog, PagesFollowTheServersCursorEncoded) {
    // A cursor with "&", "=" and "#" reaches the server whole, or the server refuses it.
    s.server.withLock([&] {
        s.service.pageSize = 2;
        s.service.cursorPrefix = "p&after=0#";
    });
    await(catalog.load());
    // The first page is asked for with an empty cursor, not without the parameter.
    EXPECT_EQ(pages().at(0).target, "/api/v1/communities?after=");
    await(catalog.load());
    await(catalog.load());
    EXPECT_EQ(titles(),
              (QStringList{u"Community 0"_s, u"Community 1"_s, u"Community 2"_s, u"Community 3"_s, u"Community 4"_s}));
    EXPECT_FALSE(catalog.state().moreAvailable);
    EXPECT_TRUE(catalog.state().errorKey.isEmpty());
    ASSERT_EQ(pages().size(), 3u);
    EXPECT_EQ(pages().at(1).query("after"), "p&after=0#2");
    EXPECT_EQ(pages().at(2).query("after"), "p&after=0#4");
    // A single query item shows that the "&" inside the cursor did not split it.
    EXPECT_EQ(pages().at(1).queryItems.size(), 1u);
}

TEST_F(CommunityCatalog, AFailedPageKeepsWhatWasLoadedAndRetriesTheSameCursor) {
    s.server.withLock([&] { s.service.pageSize = 2; });
    await(catalog.load());
    // The scripted answer serves one request; the load after it gets the server's regular page
    // again.
    s.server.script("GET", kCatalogPath, FakeResponse::error(500, "down"));
    await(catalog.load());
    EXPECT_EQ(catalog.state().errorKey, u"s333"_s);
    // The failure takes nothing away: the two rows stay, more pages remain on offer, and the
    // controller is no longer busy, so the user can try again.
    EXPECT_EQ(catalog.state().loaded.size(), 2);
    EXPECT_TRUE(catalog.state().moreAvailable);
    EXPECT_FALSE(catalog.state().busy);
    await(catalog.load());
    EXPECT_TRUE(catalog.state().errorKey.isEmpty());
    EXPECT_EQ(catalog.state().loaded.size(), 4);
    // Requests 1 and 2 are the failed one and its retry. The cursor may move on only after a page
    // was taken, otherwise the retry would skip two communities.
    EXPECT_EQ(pages().at(1).query("after"), pages().at(2).query("after"));
}

TEST_F(CommunityCatalog, OnlyABooleanTrueMeansMorePagesAndMalformedPagesFail) {
    struct Case {
        ordered_json reply;
        bool loaded;
        bool more;
    };
    const ordered_json one = {{"id", communityId(0)}, {"type", "group"}};
    // A cursor is required only if more pages are announced. The text "true" and the number 1
    // count as no more pages, while a list that is no array or holds a non-object fails the whole
    // page.
    const Case cases[] = {
        {{{"communities", {one}}, {"next_cursor", "x"}, {"has_more", true}}, true, true},
        {{{"communities", {one}}, {"next_cursor", "x"}, {"has_more", "true"}}, true, false},
        {{{"communities", {one}}, {"next_cursor", "x"}, {"has_more", 1}}, true, false},
        {{{"communities", {one}}, {"has_more", false}}, true, false},
        {{{"communities", {one}}, {"has_more", true}}, false, true},
        {{{"communities", one}, {"next_cursor", "x"}, {"has_more", false}}, false, true},
        {{{"communities", {1}}, {"next_cursor", "x"}, {"has_more", false}}, false, true},
    };
    for (const Case& c : cases) {
        // Each case needs a new controller, as rows and cursor would otherwise carry over. A new
        // one already says that more is available, which is why the failed cases expect true.
        CommunityCatalogController fresh(*s.me->directory);
        s.server.script("GET", kCatalogPath, FakeResponse::json(c.reply));
        await(fresh.load());
        SCOPED_TRACE(c.reply.dump());
        EXPECT_EQ(fresh.state().loaded.size(), c.loaded ? 1 : 0);
        EXPECT_EQ(fresh.state().errorKey.isEmpty(), c.loaded);
        EXPECT_EQ(fresh.state().moreAvailable, c.more);
    }
}

// Both calls start before either is awaited. The second must end quietly, since two requests with
// the same cursor would append the same rows twice.
TEST_F(CommunityCatalog, ASecondLoadWhileOneRunsSendsNothing) {
    QCoro::Task<void> first = catalog.load();
    QCoro::Task<void> second = catalog.load();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(pages().size(), 1u);
    EXPECT_EQ(catalog.state().loaded.size(), 5);
}

TEST_F(CommunityCatalog, TheFilterNarrowsTheLoadedRecordsAsTyped) {
    struct Case {
        QString query;
        QList<int> shown;
    };
    s.server.script("GET", kCatalogPath,
                    FakeResponse::json({{"communities",
                                         {{{"id", communityId(0)}, {"title", "Garden"}, {"description", "Roses daily"}},
                                          {{"id", communityId(1)}, {"title", "News"}},
                                          {{"id", communityId(2)}, {"title", "Chess Club"}}}},
                                        {"has_more", false}}));
    await(catalog.load());
    // The search ignores case and runs over title, space and description as one text: "garden
    // roses" matches across the two fields of "Garden Roses daily". The query is not trimmed, so
    // "news " still finds News by that joining space while " news" finds nothing.
    const Case cases[] = {
        {QString(), {0, 1, 2}}, {u" "_s, {0, 1, 2}}, {u"gARDen"_s, {0}}, {u"garden roses"_s, {0}},
        {u"news "_s, {1}},      {u" news"_s, {}},    {u"club"_s, {2}},   {u"zzz"_s, {}},
    };
    for (const Case& c : cases) {
        catalog.setQuery(c.query);
        EXPECT_EQ(catalog.state().shown, c.shown) << c.query.toStdString();
    }
    EXPECT_EQ(pages().size(), 1u);  // filtering asks the server nothing
    // A type that is not known is not treated as a channel, and a record without a member count
    // shows zero.
    EXPECT_EQ(communityRow(ordered_json{{"type", "forum"}}).channel, false);
    EXPECT_EQ(communityRow(ordered_json{{"id", "x"}}).memberCount, 0);
}

// Opening must store the full record, including fields like visibility that the test does not find
// in a row, and not just what the list shows.
TEST_F(CommunityCatalog, OpeningStoresTheRecordWholeThroughTheCheckedStore) {
    await(catalog.load());
    const std::optional<QString> key = await(catalog.open(1));
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, u'@' + QString::fromStdString(communityId(1)));
    const ordered_json stored = s.me->stored(communityId(1));
    EXPECT_EQ(stored["type"], "channel");
    EXPECT_EQ(stored["member_count"], 0);
    EXPECT_EQ(stored["visibility"], "public");
}

TEST(CommunityCatalogChecks, ARecordThatWouldTurnAPersonalChatIntoACommunityIsRefused) {
    // The account already has a personal chat under the same id that the catalog is about to offer
    // as a group.
    const ordered_json module = {
        {"chats", {{kGardenId, {{"id", kGardenId}, {"mode", "dh"}, {"creator_id", kMe}, {"peer_id", "bob"}}}}}};
    CommunityServer s(document(module));
    CommunityCatalogController catalog(*s.me->directory);
    // Three records that must not be stored: one that collides with the personal chat, one whose
    // id has the wrong form, and one without a type.
    s.server.script("GET", kCatalogPath,
                    FakeResponse::json({{"communities",
                                         {{{"id", kGardenId}, {"type", "group"}, {"mode", "cloud"}},
                                          {{"id", "not-a-chat-id"}, {"type", "group"}},
                                          {{"id", kNewsId}, {"mode", "cloud"}}}},
                                        {"has_more", false}}));
    await(catalog.load());
    for (int index = 0; index < 3; ++index) {
        EXPECT_FALSE(await(catalog.open(index))) << index;
        EXPECT_EQ(catalog.state().errorKey, u"s333"_s);
    }
    // The refusal has to come before any merging: the old chat keeps its mode and gains no type,
    // and the record without a type leaves no trace.
    EXPECT_EQ(s.me->stored(kGardenId)["mode"], "dh");
    EXPECT_FALSE(s.me->stored(kGardenId).contains("type"));
    EXPECT_TRUE(s.me->stored(kNewsId).is_null());
}

}  // namespace
}  // namespace tarvo::test
