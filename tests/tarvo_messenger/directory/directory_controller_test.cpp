/*
 * Tests the directory controller on stored account documents, with no server involved. Each test
 * builds a fixture from JSON, then either reads the derived views (entries, names, visibility,
 * searches) or queues edits and compares the stored module. Edits run one after another on the
 * controller's change queue, and the storage's write counter together with the client's revision
 * shows whether an edit was really saved. Letters in angle brackets stand for chat ids and are
 * expanded when the JSON is parsed.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/directory/directory_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

const char* kChats = R"({"contacts":{"bob":"Bob Builder","zoe":"Ann","amy":"Ann"},"chats":{
    "<A>":{"id":"<A>","mode":"dh","creator_id":"me","peer_id":"bob","title":"Plans"},
    "<B>":{"id":"<B>","mode":"otp","creator_id":"carol","peer_id":"me"},
    "<C>":{"id":"<C>","type":"channel","mode":"cloud","title":"News","viewer_role":"","viewer_muted":true},
    "<G>":{"id":"<G>","type":"group","mode":"cloud","viewer_role":"member","viewer_joined_sequence":10}}})";

QString key(char placeholder) {
    return u'@' + chatId(placeholder);
}

QString moduleText(DirectoryFixture& f) {
    return jsonText(f.directory.state());
}

TEST(DirectoryController, EntriesAndMembershipFollowTheRecords) {
    DirectoryFixture f(document(json(kChats)));
    struct Case {
        QString key;
        QString peer;
        QString mode;
        QString title;
        bool muted;
        bool subscribed;
    };
    const Case cases[] = {
        {key('A'), u"bob"_s, u"dh"_s, u"Plans"_s, false, true},
        {key('B'), u"carol"_s, u"otp"_s, {}, false, true},
        {key('C'), u"community:"_s + chatId('C'), u"cloud"_s, u"News"_s, true, false},
        {key('G'), u"community:"_s + chatId('G'), u"cloud"_s, {}, false, true},
        {u"dave"_s, u"dave"_s, u"legacy"_s, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const ChatEntry e = f.directory.entry(c.key);
        EXPECT_EQ(e.key(), c.key);
        EXPECT_EQ(e.peer, c.peer);
        EXPECT_EQ(e.mode, c.mode);
        EXPECT_EQ(e.title, c.title);
        EXPECT_EQ(e.muted, c.muted);
        // The document holds no messages, so there is neither a last sequence nor anything unread.
        EXPECT_EQ(e.lastSequence + e.unread, 0);
        EXPECT_EQ(f.directory.subscribed(c.key), c.subscribed);
    }
    // A plain try block instead of EXPECT_THROW, because the message of the error is compared too.
    try {
        // Thirty-two times "e" has the form of a chat id, but no placeholder expands to it, so no
        // record can match.
        f.directory.entry(u"@"_s + QString(32, u'e'));
        ADD_FAILURE() << "no error for an unknown chat";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"Unknown chat"_s);
    }
    // For the same unknown key this question is answered with false instead of an error.
    EXPECT_FALSE(f.directory.subscribed(u"@"_s + QString(32, u'e')));
    EXPECT_EQ(f.directory.records()->ids(), (QStringList{chatId('A'), chatId('B'), chatId('C'), chatId('G')}));
    EXPECT_EQ(f.directory.name(u"bob"_s), u"Bob Builder"_s);
    EXPECT_EQ(f.directory.name(u"dave"_s), u"dave"_s);
}

TEST(DirectoryController, IncomingAndVisible) {
    DirectoryFixture f(document(json(R"({"chats":{
        "<G>":{"id":"<G>","type":"group","mode":"cloud","viewer_role":"member","viewer_joined_sequence":10},
        "<C>":{"id":"<C>","type":"channel","mode":"cloud","viewer_role":""}},
        "deletions":{"bob":{"revision":2,"through":7}}})")));
    // message takes plain character pointers, so these strings are kept in variables that outlive
    // the calls.
    const std::string group = "community:" + chatId('G').toStdString();
    const std::string channel = "community:" + chatId('C').toStdString();
    EXPECT_TRUE(f.directory.incoming(message(3, "bob", kMe)));
    EXPECT_FALSE(f.directory.incoming(message(3, kMe, "bob")));
    // The group was joined at sequence 10, and the limit is exclusive: 10 does not count as
    // incoming, 11 does. In the channel the viewer role is empty, so not even 11 counts.
    EXPECT_FALSE(f.directory.incoming(message(10, "carol", group.c_str(), chatId('G'), "group")));
    EXPECT_TRUE(f.directory.incoming(message(11, "carol", group.c_str(), chatId('G'), "group")));
    EXPECT_FALSE(f.directory.incoming(message(11, "carol", channel.c_str(), chatId('C'), "channel")));

    EXPECT_EQ(f.directory.deletedThrough(u"bob"_s), 7);
    // Without a deletion the answer is -1, which lies below every sequence, so even message 0 from
    // carol stays visible.
    EXPECT_EQ(f.directory.deletedThrough(u"carol"_s), -1);
    // The deletion reaches through 7 inclusive: message 7 is hidden and message 8 is shown.
    EXPECT_FALSE(f.directory.visible(message(7, "bob", kMe)));
    EXPECT_TRUE(f.directory.visible(message(8, "bob", kMe)));
    EXPECT_TRUE(f.directory.visible(message(0, "carol", kMe)));
    const ordered_json other = json(R"({"bob":{"revision":3,"through":9}})");
    // Deletions passed in replace the directory's own. With 9 as the limit message 8 disappears,
    // and with an empty object message 7 is back.
    EXPECT_FALSE(f.directory.visible(message(8, "bob", kMe), other));
    EXPECT_TRUE(f.directory.visible(message(7, "bob", kMe), ordered_json::object()));
}

TEST(DirectoryController, ThrowingChangeStoresNothingAndTheNextOneRuns) {
    DirectoryFixture f(document(json(R"({"pinned":{"bob":true}})")));
    const qint64 revision = f.client.revision();
    // Both changes are started before either is awaited, so the second one has to wait behind the
    // one that throws.
    auto failing = f.directory.change<void>([](ordered_json& module, QSet<QString>& discard) {
        module["pinned"]["carol"] = true;
        discard.insert(u"bob"_s);
        throw StateError("edit failed");
    });
    auto next = f.directory.change<bool>([](ordered_json& module, QSet<QString>&) {
        // The edit sees the module without carol, which shows that the failed edit worked on
        // something that was then thrown away.
        EXPECT_EQ(jsonText(module), uR"({"pinned":{"bob":true}})"_s);
        module["archived"] = {{"bob", true}};
        return true;
    });
    EXPECT_THROW(await(std::move(failing)), StateError);
    EXPECT_TRUE(await(std::move(next)));
    // Only the second change was written, and the revision went up by one for it.
    EXPECT_EQ(f.storage.writes, 1);
    EXPECT_EQ(f.client.revision(), revision + 1);
    EXPECT_TRUE(f.directory.archived(u"bob"_s));
    EXPECT_FALSE(f.directory.pinned(u"carol"_s));
}

TEST(DirectoryController, FailedSaveReachesOnlyItsCaller) {
    DirectoryFixture f(document(json("{}")));
    // Only the first write fails, which is the one for bob's flag.
    f.storage.failingWrites = 1;
    auto failing = f.directory.setChatFlag(u"bob"_s, u"pinned"_s, true);
    auto next = f.directory.setChatFlag(u"carol"_s, u"pinned"_s, true);
    EXPECT_THROW(await(std::move(failing)), Error);
    await(std::move(next));
    // Bob's flag is missing from the result: the edit whose save failed must not slip into the
    // next save.
    EXPECT_EQ(moduleText(f), uR"({"pinned":{"carol":true}})"_s);
}

TEST(DirectoryController, UnchangedModuleWritesNothingUnlessSendsAreDiscarded) {
    DirectoryFixture f(document(json(R"({"pinned":{"bob":true}})"), {}, {queued("bob"), queued("carol")}));
    // The views are kept to compare them with later ones; an unchanged directory must hand out an
    // equal view again.
    const ChatList list = f.directory.chats();
    const ContactMap contacts = f.directory.contacts();
    const qint64 revision = f.client.revision();

    // Bob is already pinned, so this edit leaves the module as it was; the next one does not touch
    // it at all.
    await(f.directory.setChatFlag(u"bob"_s, u"pinned"_s, true));
    await(f.directory.change<void>([](ordered_json&, QSet<QString>&) {}));
    EXPECT_EQ(f.storage.writes, 0);
    EXPECT_EQ(f.client.revision(), revision);
    EXPECT_EQ(f.directory.chats(), list);

    // Without a stored module, an edit that leaves it empty stores none either.
    DirectoryFixture bare(document(nullptr));
    await(bare.directory.change<void>([](ordered_json&, QSet<QString>&) {}));
    EXPECT_EQ(bare.storage.writes, 0);

    // The module stays the same here, but a discarded send changes the outbox, and that alone is
    // reason to write. Carol was listed only because of her queued send, so her chat goes with it.
    await(f.directory.change<void>([](ordered_json&, QSet<QString>& discard) { discard.insert(u"carol"_s); }));
    EXPECT_EQ(f.storage.writes, 1);
    QStringList keys;
    for (const ChatEntry& e : *f.directory.chats()) keys.append(e.key());
    EXPECT_EQ(keys, QStringList{u"bob"_s});
    // The contacts stayed equal, so their view is the very same object.
    EXPECT_EQ(f.directory.contacts(), contacts);
}

TEST(DirectoryController, ChatFlags) {
    DirectoryFixture f(document(json("{}")));
    // The flag name is checked before anything is stored: "muted" is refused and the write count
    // stays at 0.
    EXPECT_THROW(await(f.directory.setChatFlag(u"bob"_s, u"muted"_s, true)), ArgumentError);
    EXPECT_EQ(f.storage.writes, 0);

    await(f.directory.setChatFlag(u"bob"_s, u"pinned"_s, true));
    await(f.directory.setChatFlag(u"bob"_s, u"archived"_s, true));
    await(f.directory.setChatFlag(u"bob"_s, u"pinned"_s, false));
    EXPECT_FALSE(f.directory.pinned(u"bob"_s));
    EXPECT_TRUE(f.directory.archived(u"bob"_s));

    // Automatic images are on as long as nothing is stored for the chat.
    EXPECT_TRUE(f.directory.autoImages(u"bob"_s));
    await(f.directory.setAutoImages(u"bob"_s, false));
    EXPECT_FALSE(f.directory.autoImages(u"bob"_s));
    // Taking a flag back stores false instead of removing the entry, and the parts stand in the
    // order in which they were first written.
    EXPECT_EQ(moduleText(f), uR"({"pinned":{"bob":false},"archived":{"bob":true},"auto_images":{"bob":false}})"_s);
}

TEST(DirectoryController, Searches) {
    DirectoryFixture f(document(json(kChats), {message(11, "bob", kMe, chatId('A')), message(12, "dave", kMe)}));
    const QStringList all{u"dave"_s, key('A'), key('B'), key('G')};
    EXPECT_EQ(f.directory.chatIds(u"  "_s), all);
    // The query is trimmed and compared without regard to case. Here it matches the contact name
    // of the peer, next the chat title, then the peer itself.
    EXPECT_EQ(f.directory.chatIds(u"BUILDER "_s), QStringList{key('A')});
    EXPECT_EQ(f.directory.chatIds(u"plans"_s), QStringList{key('A')});
    EXPECT_EQ(f.directory.chatIds(u"community:"_s), QStringList{key('G')});
    EXPECT_EQ(f.directory.chatIds(u"DAVE"_s), QStringList{u"dave"_s});

    // Sorted by name and, for equal names, by id: amy and zoe are both "Ann", so amy comes first
    // although zoe is stored first.
    EXPECT_EQ(f.directory.contactIds({}), (QStringList{u"amy"_s, u"zoe"_s, u"bob"_s}));
    EXPECT_EQ(f.directory.contactIds(u" ANN"_s), (QStringList{u"amy"_s, u"zoe"_s}));
    // Matches the id, since the name of zoe is "Ann".
    EXPECT_EQ(f.directory.contactIds(u"zo"_s), QStringList{u"zoe"_s});
}

TEST(DirectoryController, NewIdIsThirtyTwoLowerCaseHexDigits) {
    const QString a = DirectoryController::newId();
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, DirectoryController::newId());
}

}  // namespace
}  // namespace tarvo::test
