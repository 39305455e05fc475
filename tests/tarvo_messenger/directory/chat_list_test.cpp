/*
 * Checks the list of chats that the directory builds from the stored module, the received messages
 * and the outbox: which chats appear, their unread counts, their order, and when the list is built
 * anew. Each case puts these three parts into one document, opens a DirectoryFixture on it and
 * compares the entries of chats(), as short text rows or as keys. Wrongly typed values must fail
 * the build, and a list once handed out must not change.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "message_pipeline/errors.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/directory/directory_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

// One row as "key last/unread", with " pending" when set.
QStringList rows(const QList<ChatEntry>& entries) {
    QStringList out;
    for (const ChatEntry& e : entries) {
        out.append(
            u"%1 %2/%3%4"_s.arg(e.key()).arg(e.lastSequence).arg(e.unread).arg(e.pending ? u" pending"_s : QString()));
    }
    return out;
}

// The same form that ChatEntry::key() gives a chat with an id, so expected rows can be written
// with the placeholder letter.
QString key(char placeholder) {
    return u'@' + chatId(placeholder);
}

// The <A> marks stand for chatId('A'), which the expected keys are built from as well.
const char* kPersonalA = R"({"chats":{"<A>":{"id":"<A>","mode":"dh","creator_id":"me","peer_id":"bob"}}})";

// Messages from bob to the account itself, so they count as incoming. Without a chat they belong
// to the legacy chat whose key is just "bob".
std::vector<ordered_json> fromBob(std::initializer_list<qint64> sequences, QString chat = {}) {
    std::vector<ordered_json> out;
    for (qint64 s : sequences) out.push_back(message(s, "bob", kMe, chat));
    return out;
}

std::vector<ordered_json> toGroup(std::initializer_list<qint64> sequences, char chat = 'G',
                                  const char* type = "group") {
    std::vector<ordered_json> out;
    for (qint64 s : sequences) {
        // Community messages are addressed to "community:" and the chat id, not to the account.
        // The joined string is a temporary that lives until push_back is done; its c_str() must
        // not be kept beyond this line.
        out.push_back(message(s, "carol", ("community:" + chatId(chat).toStdString()).c_str(), chatId(chat), type));
    }
    return out;
}

// module is the directory's stored JSON, or nullptr for an account that has none; expected holds
// the rows in list order.
struct ListCase {
    const char* name;
    const char* module;
    std::vector<ordered_json> messages;
    std::vector<ordered_json> outbox;
    QStringList expected;
};

TEST(ChatList, CountsUnreadAndListsWhatIsVisible) {
    // With viewer_joined_sequence 10, messages 9 and 10 of the group do not count, which leaves 11
    // and 12 as 2 unread although there is no read mark.
    const char* group =
        R"({"read":{},"chats":{"<G>":{"id":"<G>","type":"group","mode":"cloud","viewer_role":"member","viewer_joined_sequence":10}}})";
    // The two channel records differ only in viewer_role. Empty, it hides the channel together
    // with its messages; "member" lists it with both messages unread.
    const char* roleless = R"({"chats":{"<C>":{"id":"<C>","type":"channel","mode":"cloud","viewer_role":""}}})";
    const char* member = R"({"chats":{"<C>":{"id":"<C>","type":"channel","mode":"cloud","viewer_role":"member"}}})";
    // The deletion covers messages up to 5. Messages 4 and 5 leave the chat hidden, while 6 brings
    // it back as "6/1" because 5 stays deleted. A queued send also brings it back, but as "0/0",
    // since deleted messages give neither a last sequence nor an unread count.
    const char* deletedA = R"({"chats":{"<A>":{"id":"<A>","mode":"dh","creator_id":"me","peer_id":"bob"}},
                              "deletions":{"@<A>":{"revision":1,"through":5}}})";
    // The read mark counts as read up to and including its number: with mark 10, messages 11 and
    // 12 make 2 unread. An entry in unread_crypto keeps a message unread below the mark, so 9
    // raises the count to 3. Own messages move the last sequence to 12 but leave unread at 0. A
    // personal chat with a record is listed even when empty, whereas messages and sends that name
    // a chat without a record are dropped.
    const std::vector<ListCase> cases = {
        {"empty account", "{}", {}, {}, {}},
        {"no module at all", nullptr, {}, {}, {}},
        {"read mark 10", R"({"read":{"bob":10}})", fromBob({9, 10, 11, 12}), {}, {u"bob 12/2"_s}},
        {"unread_crypto keeps 9 unread",
         R"({"read":{"bob":10},"unread_crypto":{"bob":{"9":true}}})",
         fromBob({9, 10, 11, 12}),
         {},
         {u"bob 12/3"_s}},
        {"own messages never count", "{}", {message(11, kMe, "bob"), message(12, kMe, "bob")}, {}, {u"bob 12/0"_s}},
        {"community messages up to the join are not incoming",
         group,
         toGroup({9, 10, 11, 12}),
         {},
         {key('G') + u" 12/2"_s}},
        {"record without messages", kPersonalA, {}, {}, {key('A') + u" 0/0"_s}},
        {"deleted personal chat is hidden", deletedA, fromBob({4, 5}, chatId('A')), {}, {}},
        {"until a newer message arrives", deletedA, fromBob({5, 6}, chatId('A')), {}, {key('A') + u" 6/1"_s}},
        {"or a send is queued",
         deletedA,
         fromBob({5}, chatId('A')),
         {queued("bob", chatId('A'))},
         {key('A') + u" 0/0 pending"_s}},
        {"legacy chat only through messages or sends", "{}", {}, {queued("dave")}, {u"dave 0/0 pending"_s}},
        {"roleless community is hidden with its messages", roleless, toGroup({3, 4}, 'C', "channel"), {}, {}},
        {"listed again once a role comes back", member, toGroup({3, 4}, 'C', "channel"), {}, {key('C') + u" 4/2"_s}},
        {"message of a chat without record is skipped", "{}", fromBob({7}, chatId('B')), {}, {}},
        {"queued send of a chat without record is left out", "{}", {}, {queued("bob", chatId('B'))}, {}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The null JSON stands for a document without the module, which must give an empty list
        // just as an empty module does.
        DirectoryFixture f(document(c.module ? json(c.module) : ordered_json(), c.messages, c.outbox));
        EXPECT_EQ(rows(*f.directory.chats()), c.expected);
    }
}

struct OrderCase {
    const char* name;
    const char* module;
    std::vector<ordered_json> messages;
    std::vector<ordered_json> outbox;
    QStringList keys;
};

TEST(ChatList, OrdersPinnedPendingNewestThenKey) {
    // A flag stored as false is the same as none: carol comes second although her message 5 is
    // newer than message 1 in the pinned chat.
    const char* pinnedA = R"({"chats":{"<A>":{"id":"<A>","mode":"dh","creator_id":"me","peer_id":"bob"}},
                             "pinned":{"@<A>":true,"carol":false}})";
    // Each case lets one rule decide: pinned first, then pending, then the higher last sequence,
    // then the key. In the fourth case all sequences are 0 and all chats are pending, so the code
    // units settle it: "7" is 0x37, "@" is 0x40 and "z" is 0x7A.
    const std::vector<OrderCase> cases = {
        {"pinned with old messages before newer",
         pinnedA,
         {message(1, "bob", kMe, chatId('A')), message(5, "carol", kMe)},
         {},
         {key('A'), u"carol"_s}},
        {"pending before not pending", "{}", {message(5, "bob", kMe)}, {queued("carol")}, {u"carol"_s, u"bob"_s}},
        {"newest first", "{}", {message(3, "bob", kMe), message(7, "carol", kMe)}, {}, {u"carol"_s, u"bob"_s}},
        {"equal sequences by key: digit, then @, then letters",
         kPersonalA,
         {},
         {queued("zed"), queued("7ann"), queued("bob", chatId('A'))},
         {u"7ann"_s, key('A'), u"zed"_s}},
        // U+1F600 is a surrogate pair (0xD83D...) and sorts before U+FF21,
        // which UTF-8 byte order would put first.
        {"keys by UTF-16 code units",
         "{}",
         {},
         {queued("\xEF\xBC\xA1"), queued("\xF0\x9F\x98\x80")},
         {u"\U0001F600"_s, u"\uFF21"_s}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryFixture f(document(json(c.module), c.messages, c.outbox));
        QStringList keys;
        for (const ChatEntry& e : *f.directory.chats()) keys.append(e.key());
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(ChatList, StoredValueOfTheWrongTypeFailsEveryBuild) {
    struct Case {
        const char* name;
        const char* module;
        std::vector<ordered_json> messages;
    };
    // A valid message apart from the sequence, which is the text "3" where a number is needed.
    ordered_json textSequence = message(3, "bob", kMe);
    textSequence["sequence"] = "3";
    const std::vector<Case> cases = {
        {"record mode not a text", R"({"chats":{"<A>":{"id":"<A>","mode":1,"creator_id":"me","peer_id":"bob"}}})", {}},
        {"record id not a text", R"({"chats":{"<A>":{"id":7,"mode":"dh","creator_id":"me","peer_id":"bob"}}})", {}},
        {"chats not an object", R"({"chats":[]})", {}},
        {"message sequence not an integer", "{}", {textSequence}},
        {"read mark not an integer", R"({"read":{"bob":"10"}})", {message(3, "bob", kMe)}},
        {"deletion mark not an integer",
         R"({"deletions":{"bob":{"revision":1,"through":"2"}}})",
         {message(3, "bob", kMe)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryFixture f(document(json(c.module), c.messages));
        EXPECT_THROW(f.directory.chats(), TypeError);
        // The second call must throw as well: a failed build may not leave behind an empty or
        // partial list that the next caller would take for a good one.
        EXPECT_THROW(f.directory.chats(), TypeError);
    }
}

TEST(ChatList, RebuiltOnlyWhenTheRevisionMoves) {
    DirectoryFixture f(document(json(kPersonalA), fromBob({3, 4})));
    const ChatList first = f.directory.chats();
    // ChatList is used like a pointer, so equality here means the same list object and not just
    // equal entries. The index by key is kept in the same way.
    EXPECT_EQ(f.directory.chats(), first);
    const auto index = f.directory.chatByKey();
    EXPECT_EQ(f.directory.chatByKey(), index);
    EXPECT_EQ(index->find(u"bob"_s)->lastSequence, 4);
    EXPECT_EQ(index->find(u"nobody"_s), nullptr);

    // Before the flag is set bob leads with last sequence 4, as the chat from the record has no
    // messages and stands at 0.
    EXPECT_EQ(first->front().key(), u"bob"_s);

    // Storing the flag moves the revision, so both the list and the index are built again. The pin
    // now puts the empty chat before bob's.
    await(f.directory.setChatFlag(key('A'), u"pinned"_s, true));
    const ChatList pinned = f.directory.chats();
    EXPECT_NE(pinned, first);
    EXPECT_EQ(pinned->front().key(), key('A'));
    EXPECT_NE(f.directory.chatByKey(), index);
    // The old list a caller still holds stays as it was.
    EXPECT_EQ(first->front().key(), u"bob"_s);
}

}  // namespace
}  // namespace tarvo::test
