/*
 * Exercises how the directory records what was announced and what was read. observe compares the
 * saved "notified" value with the document's cursor, returns the messages between them that
 * deserve an announcement and, for a chat on screen, moves its read mark instead. markRead moves a
 * chat's read mark forward and lists the sealed messages it passes in "unread_crypto"; readThrough
 * then stops just before the lowest of those until it is made readable. The checks read the saved
 * module fields as JSON text and count storage writes to show that a repeated call stores nothing.
 */
#include <gtest/gtest.h>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/directory/directory_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

QByteArray withCursor(QByteArray stored, qint64 cursor) {
    ordered_json doc = parseJson(stored);
    doc["cursor"] = cursor;
    return jsonBytes(doc);
}

// A field that was never written gives an empty string, while an emptied one gives "{}"; the
// checks below rely on the difference.
QString field(DirectoryFixture& f, const char* name) {
    const ordered_json state = f.directory.state();
    return state.contains(name) ? jsonText(state[name]) : QString();
}

std::vector<qint64> sequences(const std::vector<ordered_json>& messages) {
    std::vector<qint64> out;
    for (const ordered_json& m : messages) out.push_back(m["sequence"].get<qint64>());
    return out;
}

// There is no "notified" value here, so a fixture built from it unchanged looks at its chats for
// the first time.
const char* kObserved = R"({"chats":{
    "<A>":{"id":"<A>","mode":"cloud","creator_id":"me","peer_id":"bob"},
    "<B>":{"id":"<B>","type":"group","mode":"cloud","viewer_role":"member","viewer_muted":true},
    "<C>":{"id":"<C>","type":"channel","mode":"cloud","viewer_role":""},
    "<G>":{"id":"<G>","type":"group","mode":"cloud","viewer_role":"member"}},
    "deletions":{"dave":{"revision":1,"through":103}}})";

// With "notified" at 100 and the cursor at 107, the messages 101, 102 and 107 are left: 100 is not
// above the old value, 103 to 106 are each ruled out for the reason beside them, and 108 and 109
// lie past the cursor.
std::vector<ordered_json> observedMessages() {
    const std::string b = "community:" + chatId('B').toStdString();
    const std::string c = "community:" + chatId('C').toStdString();
    const std::string g = "community:" + chatId('G').toStdString();
    return {message(100, "bob", kMe),
            message(101, "bob", kMe, chatId('A')),
            message(102, "carol", kMe),
            message(103, "dave", kMe),                                // hidden by a deletion
            message(104, "erin", b.c_str(), chatId('B'), "group"),    // muted community
            message(105, kMe, g.c_str(), chatId('G'), "group"),       // own
            message(106, "erin", c.c_str(), chatId('C'), "channel"),  // no role
            message(107, "erin", g.c_str(), chatId('G'), "group"),
            message(108, "carol", kMe),  // above the cursor
            message(109, "frank", kMe)};
}

TEST(DirectoryReadMarks, FirstObservationOnlyRecordsTheCursor) {
    DirectoryFixture f(withCursor(document(json(kObserved), observedMessages()), 107));
    EXPECT_TRUE(await(f.directory.observe(std::nullopt, 0)).empty());
    EXPECT_EQ(field(f, "notified"), u"107"_s);
    // The second look finds "notified" already equal to the cursor, so it must not write again.
    const int writes = f.storage.writes;
    EXPECT_TRUE(await(f.directory.observe(std::nullopt, 0)).empty());
    EXPECT_EQ(f.storage.writes, writes);
}

TEST(DirectoryReadMarks, ObserveAnnouncesNewMessagesOfOtherChats) {
    ordered_json module = json(kObserved);
    module["notified"] = 100;
    DirectoryFixture f(withCursor(document(module, observedMessages()), 107));
    EXPECT_EQ(sequences(await(f.directory.observe(std::nullopt, 0))), (std::vector<qint64>{101, 102, 107}));
    EXPECT_EQ(field(f, "notified"), u"107"_s);
    EXPECT_EQ(field(f, "read"), QString());

    ordered_json again = json(kObserved);
    again["notified"] = 100;
    DirectoryFixture g(withCursor(document(again, observedMessages()), 107));
    EXPECT_EQ(sequences(await(g.directory.observe(u"carol"_s, 102))), (std::vector<qint64>{101, 107}));
    EXPECT_EQ(field(g, "read"), uR"({"carol":102})"_s);
}

TEST(DirectoryReadMarks, ChatOnScreenIsMarkedOnlyUpToThePosition) {
    ordered_json module = json(kObserved);
    module["notified"] = 0;
    DirectoryFixture f(withCursor(document(module, {message(5, "bob", kMe), message(6, "bob", kMe)}), 6));
    // Neither message is announced, though the position stops at 5: 6 belongs to the chat on
    // screen, so it just stays unread, and "notified" still goes up to the cursor.
    EXPECT_TRUE(await(f.directory.observe(u"bob"_s, 5)).empty());
    EXPECT_EQ(field(f, "read"), uR"({"bob":5})"_s);
    // A lower cursor is stored as it is.
    EXPECT_EQ(field(f, "notified"), u"6"_s);

    // Messages observed before still get their read mark once on screen.
    module["notified"] = 6;
    DirectoryFixture g(withCursor(document(module, {message(5, "bob", kMe), message(6, "bob", kMe)}), 6));
    EXPECT_TRUE(await(g.directory.observe(u"bob"_s, 6)).empty());
    EXPECT_EQ(field(g, "read"), uR"({"bob":6})"_s);
}

TEST(DirectoryReadMarks, MarksCoverMessagesStoredAfterTheFirstLook) {
    DirectoryFixture f(document(json(R"({"chats":{}})"), {message(5, "bob", kMe), message(6, "bob", kMe)}));
    await(f.directory.markRead(u"bob"_s));
    EXPECT_EQ(field(f, "read"), uR"({"bob":6})"_s);
    // Newer messages continue what was indexed; an older page goes in between.
    await(f.client.importHistory(u"bob"_s, {message(7, "bob", kMe), message(8, "bob", kMe)}));
    await(f.directory.markRead(u"bob"_s, 7));
    EXPECT_EQ(field(f, "read"), uR"({"bob":7})"_s);
    // This page has one message older than everything stored and one newer, so the new messages
    // cannot simply be added at the end.
    await(f.client.importHistory(u"carol"_s, {message(2, "carol", kMe), message(9, "carol", kMe)}));
    await(f.directory.markRead(u"carol"_s, 2));
    await(f.directory.markRead(u"bob"_s));
    EXPECT_EQ(field(f, "read"), uR"({"bob":8,"carol":2})"_s);
}

TEST(DirectoryReadMarks, SealedMessageStaysUnreadUntilOpened) {
    DirectoryFixture f(document(json(R"({"chats":{"<A>":{"id":"<A>","mode":"dh","creator_id":"me","peer_id":"bob"}}})"),
                                {message(3, "bob", kMe, chatId('A')), message(4, "bob", kMe, chatId('A')),
                                 message(5, kMe, "bob", chatId('A'))}));
    await(f.directory.markRead(chatKeyOf('A')));
    // The own message 5 is newer, but the mark stops at 4, the last incoming one. With 3 and 4
    // both sealed, readThrough gives 3 - 1 = 2.
    EXPECT_EQ(field(f, "read"), u"{\"@" + chatId('A') + u"\":4}");
    EXPECT_EQ(field(f, "unread_crypto"), u"{\"@" + chatId('A') + u"\":{\"3\":true,\"4\":true}}");
    EXPECT_EQ(f.directory.readThrough(chatKeyOf('A')), 2);

    const ordered_json own = message(5, kMe, "bob", chatId('A'));
    // Clearing a mark is what gives true: an own message has none, and the mark of 3 can go just
    // once.
    EXPECT_FALSE(await(f.directory.markReadable(own)));
    EXPECT_TRUE(await(f.directory.markReadable(message(3, "bob", kMe, chatId('A')))));
    EXPECT_FALSE(await(f.directory.markReadable(message(3, "bob", kMe, chatId('A')))));
    EXPECT_EQ(f.directory.readThrough(chatKeyOf('A')), 3);

    // Remembered, then passed again: the mark goes.
    f.directory.rememberReadable(message(4, "bob", kMe, chatId('A')));
    await(f.directory.markRead(chatKeyOf('A')));
    EXPECT_EQ(field(f, "unread_crypto"), u"{}"_s);
    EXPECT_EQ(f.directory.readThrough(chatKeyOf('A')), 4);
}

TEST(DirectoryReadMarks, TransformsSealAndOpenedMessagesGetNoMark) {
    ordered_json sealed = message(7, "bob", kMe);
    sealed["content"]["transforms"] = ordered_json::array({"x"});
    ordered_json opened = message(8, "bob", kMe);
    opened["content"]["transforms"] = ordered_json::array({"x"});
    DirectoryFixture f(document(json("{}"), {message(6, "bob", kMe), sealed, opened}));
    // Both 7 and 8 carry transforms. 8 is remembered as readable beforehand, so passing it leaves
    // no mark, while 7 gets one and holds readThrough at 7 - 1 = 6 even after markRead has gone on
    // past it.
    f.directory.rememberReadable(opened);
    await(f.directory.markRead(u"bob"_s, 7));
    EXPECT_EQ(field(f, "read"), uR"({"bob":7})"_s);
    EXPECT_EQ(field(f, "unread_crypto"), uR"({"bob":{"7":true}})"_s);
    await(f.directory.markRead(u"bob"_s));
    EXPECT_EQ(field(f, "unread_crypto"), uR"({"bob":{"7":true}})"_s);
    EXPECT_EQ(f.directory.readThrough(u"bob"_s), 6);
    // An upper sequence below the mark changes nothing.
    const int writes = f.storage.writes;
    await(f.directory.markRead(u"bob"_s, 5));
    EXPECT_EQ(f.storage.writes, writes);
}

// The messages in sequence order are kept across commits: one that only
// changes the module keeps them, one that stores messages must show them.
TEST(DirectoryReadMarks, KeptMessageOrderFollowsCommits) {
    ordered_json module = json("{}");
    module["notified"] = 0;
    DirectoryFixture f(
        withCursor(document(module, {message(7, "bob", kMe), message(5, "bob", kMe), message(6, "carol", kMe)}), 7));
    // Stored out of order, announced in order.
    EXPECT_EQ(sequences(await(f.directory.observe(std::nullopt, 0))), (std::vector<qint64>{5, 6, 7}));
    await(f.directory.setChatFlag(u"carol"_s, u"pinned"_s, true));
    // Sequence 6 belongs to "carol", so the newest message of "bob" up to 6 is 5, and that is what
    // gets stored.
    await(f.directory.markRead(u"bob"_s, 6));
    EXPECT_EQ(field(f, "read"), uR"({"bob":5})"_s);

    ordered_json sealed = message(9, "bob", kMe);
    sealed["content"]["transforms"] = ordered_json::array({"x"});
    // Sent with 9 before 8, after the kept order was already used. The read mark reaches 9, but
    // the sealed 9 holds readThrough at 8.
    await(f.client.importHistory(u"bob"_s, {sealed, message(8, "bob", kMe)}));
    await(f.directory.markRead(u"bob"_s));
    EXPECT_EQ(field(f, "read"), uR"({"bob":9})"_s);
    EXPECT_EQ(f.directory.readThrough(u"bob"_s), 8);
    EXPECT_EQ(f.directory.readThrough(u"carol"_s), 0);
}

TEST(DirectoryReadMarks, Failures) {
    ordered_json bad = message(1, "bob", kMe);
    // A sequence given as text is not an error here: markReadable answers false and
    // rememberReadable returns without throwing.
    bad["sequence"] = "1";
    DirectoryFixture f(document(json("{}")));
    EXPECT_FALSE(await(f.directory.markReadable(bad)));
    f.directory.rememberReadable(bad);

    // The message names a chat id that the module has no record of, so marking its key must fail
    // before anything is written. A plain name such as "bob" needs no record, as the tests above
    // show.
    DirectoryFixture g(document(json("{}"), {message(2, "bob", kMe, chatId('A'))}));
    try {
        await(g.directory.markRead(chatKeyOf('A')));
        ADD_FAILURE() << "no error for an unknown chat";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"Unknown chat"_s);
    }
    EXPECT_EQ(g.storage.writes, 0);
}

}  // namespace
}  // namespace tarvo::test
