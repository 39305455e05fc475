/*
 * Tests how the directory synchronizes with a fake server: merging chats, applying deletions,
 * sharing contact fetches and acting on communities. Each test stores a module, prepares the
 * server's data or scripts one reply, awaits a directory call, and then compares the stored state,
 * the outbox and the recorded requests. Replies that break a rule must fail with a particular
 * error and leave the stored state as it was.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_server.h"
#include "tests/tarvo_messenger/directory/directory_fixture.h"
#include "tests/tarvo_messenger/transport/api_test_support.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

// The directory of kMe against the fake server over HTTPS.
struct Synced {
    // The user and the token have to exist before the transport is made, because it carries the
    // token. The later members are pointers for that reason: they are built step by step in this
    // body, and the document is loaded before the directory is created.
    explicit Synced(QByteArray stored) : storage(std::move(stored)) {
        server.withLock([this] {
            accounts.addUser(kMe, "pw");
            token = accounts.issueToken(kMe, std::nullopt);
        });
        transport = std::make_unique<ApiTransport>(server.origin(), QString::fromStdString(token));
        client = std::make_unique<ReliableClient>(storage, *transport, QString::fromLatin1(kMe));
        await(client->load());
        directory = std::make_unique<DirectoryController>(*client, *transport);
    }

    QString field(const char* name) const {
        const ordered_json state = directory->state();
        // An absent part gives an empty string. The lookup on a constant object needs an existing
        // key, hence the test before it.
        return state.contains(name) ? jsonText(state[name]) : QString();
    }
    qsizetype outbox() const { return client->document().outboxSize(); }

    // Declared first because the references below point into it. Members go in reverse order, so
    // directory, client and transport are gone before the server is.
    FakeTarvoServer server;
    FakeAccounts& accounts = server.accounts();
    FakeDirectoryService& service = server.directory();
    FakeChats& chats = server.chats();
    std::string token;
    MemoryAccountStorage storage;
    std::unique_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;
    std::unique_ptr<DirectoryController> directory;
};

std::string id(char placeholder) {
    return chatId(placeholder).toStdString();
}

// Gives the message of a StateError, or an empty string when the task succeeds, which is how the
// case tables mark success. Other exceptions pass through and fail the test.
QString stateError(QCoro::Task<void> task) {
    try {
        await(std::move(task));
    } catch (const StateError& e) {
        return e.message();
    }
    return {};
}

TEST(DirectorySync, ChatsMergeAndCommunitiesLeftBehindLoseTheirRole) {
    const ordered_json module = json(R"({"chats":{
        "<C>":{"id":"<C>","type":"channel","mode":"cloud","viewer_role":"member"},
        "<B>":{"id":"<B>","mode":"dh","creator_id":"me","peer_id":"bob"}}})");
    // Three queued sends: one to a channel the server will not list, one to a group it will, and
    // one to bob.
    Synced s(document(module, {}, {queued(kMe, chatId('C')), queued(kMe, chatId('G')), queued("bob")}));
    s.server.withLock([&] {
        // The server knows me in G and A but not in C, which the stored module still shows as a
        // membership.
        s.chats.addCommunity(id('G'), "group", {{kMe, "member"}});
        s.chats.addCommunity(id('A'), "channel", {{kMe, "member"}});
    });
    // Creating the chat also brings in the server's list, so this one call both adds new
    // communities and notices the lost one.
    await(s.directory->createChat(chatId('B'), u"bob"_s, u"dh"_s, QString()));
    const ordered_json chats = s.directory->state()["chats"];
    // The lost channel keeps its record, but its role is emptied and it is muted, so it no longer
    // counts as subscribed.
    EXPECT_EQ(chats[id('C')]["viewer_role"], "");
    EXPECT_EQ(chats[id('C')]["viewer_muted"], true);
    EXPECT_EQ(chats[id('G')]["viewer_role"], "member");
    EXPECT_FALSE(s.directory->subscribed(u'@' + chatId('C')));
    // Sends to the lost channel are dropped; the group and bob keep theirs.
    EXPECT_EQ(s.outbox(), 2);
    // A retry with the same id is the same chat.
    EXPECT_EQ(await(s.directory->createChat(chatId('B'), u"bob"_s, u"dh"_s, QString())), u'@' + chatId('B'));
}

TEST(DirectorySync, RefusedChatRepliesStoreNothing) {
    const ordered_json module = json(R"({"chats":{"<B>":{"id":"<B>","mode":"dh","creator_id":"me","peer_id":"bob"}}})");
    struct Case {
        const char* reply;
        QString error;
    };
    // The first chat has neither creator nor peer equal to me. The others reuse the id of the
    // stored dh chat with another mode or type, which an existing chat must not take on.
    const Case cases[] = {
        {R"({"chats":[{"id":"<A>","mode":"dh","creator_id":"carol","peer_id":"bob"}]})", u"Invalid chat membership"_s},
        {R"({"chats":[{"id":"<B>","mode":"cloud","creator_id":"me","peer_id":"bob"}]})", u"Chat changed"_s},
        {R"({"chats":[{"id":"<B>","type":"group","mode":"dh","creator_id":"me","peer_id":"bob"}]})", u"Chat changed"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Synced s(document(module));
        s.server.script("GET", "/api/v1/chats", FakeResponse::json(json(c.reply)));
        const QString before = s.field("chats");
        EXPECT_EQ(stateError(s.directory->fetchChats()), c.error);
        EXPECT_EQ(s.field("chats"), before);
    }
    Synced s(document(module));
    s.server.script("GET", "/api/v1/chats", FakeResponse::json(json(R"({"chats":[{"id":"<A>","title":7}]})")));
    // A title that is a number fails while the field is read, as a type error rather than a
    // StateError, so the kind of the outcome is compared here.
    EXPECT_EQ(outcomeOf(s.directory->fetchChats()).kind, "type");
}

TEST(DirectorySync, DeletionRules) {
    struct Case {
        const char* list;
        QString error;
        const char* stored;
    };
    const ordered_json module = json(R"({"deletions":{"bob":{"revision":2,"through":9}}})");
    // A revision starts at 1 and a limit at 0. A repeated revision changes nothing, so bob keeps 9
    // although 3 was sent. A newer revision may not lower the limit: 8 after 9 is an error, and
    // carol's valid entry in the same list is dropped with it. An empty chat_id counts as none and
    // the peer becomes the key.
    const Case cases[] = {
        {R"([{"peer_id":"carol","revision":0,"through":1}])", u"Invalid chat deletion"_s, nullptr},
        {R"([{"peer_id":"carol","revision":1,"through":-1}])", u"Invalid chat deletion"_s, nullptr},
        {R"([{"peer_id":"bob","revision":2,"through":3}])", {}, R"({"bob":{"revision":2,"through":9}})"},
        {R"([{"peer_id":"carol","revision":1,"through":4},{"peer_id":"bob","revision":3,"through":8}])",
         u"Deletion moved backwards"_s, nullptr},
        {R"([{"chat_id":"","peer_id":"carol","revision":1,"through":4},{"chat_id":"<A>","peer_id":"x","revision":1,"through":0}])",
         {},
         R"({"bob":{"revision":2,"through":9},"carol":{"revision":1,"through":4},"@<A>":{"revision":1,"through":0}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        Synced s(document(module, {}, {queued("carol")}));
        ordered_json reply = {{"deletions", json(c.list)}};
        s.server.script("GET", "/api/v1/chats/deletions", FakeResponse::json(reply));
        EXPECT_EQ(stateError(s.directory->fetchDeletions()), c.error);
        // A case without a stored text expects the deletions to be exactly those of the starting
        // module.
        EXPECT_EQ(s.field("deletions"), jsonText(c.stored ? json(c.stored) : module["deletions"]));
        // The only queued send goes to carol, so it disappears just in the case where a deletion
        // for her is stored; otherwise one send remains.
        EXPECT_EQ(s.outbox(), c.stored && QString::fromUtf8(c.stored).contains(u"carol"_s) ? 0 : 1);
    }
}

TEST(DirectorySync, DeleteChatSendsTheRightIds) {
    Synced s(document(json("{}")));
    // The chat is created first so that its record can supply the peer that the delete request
    // below has to name.
    await(s.directory->createChat(chatId('B'), u"bob"_s, u"dh"_s, QString()));
    s.server.withLock([&] { s.service.nextThrough = 12; });
    await(s.directory->deleteChat(u"carol"_s));
    await(s.directory->deleteChat(u'@' + chatId('B')));
    const auto requests = s.server.requestsTo("/api/v1/chats/delete");
    ASSERT_EQ(requests.size(), 2u);
    // A legacy chat is named by its peer alone, a chat with a record by peer and chat id together.
    EXPECT_EQ(requests[0].body, R"({"peer_id":"carol"})");
    EXPECT_EQ(requests[1].body, R"({"peer_id":"bob","chat_id":")" + id('B') + "\"}");
    EXPECT_EQ(s.directory->deletedThrough(u"carol"_s), 12);
    EXPECT_EQ(s.directory->deletedThrough(u'@' + chatId('B')), 12);
    EXPECT_EQ(stateError(s.directory->deleteChat(u'@' + chatId('A'))), u"Unknown chat"_s);
    // Still two requests: the unknown chat was refused before anything was sent.
    EXPECT_EQ(s.server.requestsTo("/api/v1/chats/delete").size(), 2u);
}

TEST(DirectorySync, ContactsFetchIsSharedAndFollowsChanges) {
    Synced s(document(json("{}")));
    // The second call comes while the first is still running, so both wait for one and the same
    // request.
    auto first = s.directory->fetchContacts();
    auto second = s.directory->fetchContacts();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(s.server.requestsTo("/api/v1/contacts").size(), 1u);

    // A save during a running fetch waits for it, then fetches again.
    auto running = s.directory->fetchContacts();
    await(s.directory->saveContact(u"bob"_s, u"Bob"_s));
    await(std::move(running));
    qsizetype gets = 0;
    // The comparison adds 1 for each GET, which leaves out the POST of the save. The three are the
    // shared fetch, the running one and the one after the save.
    for (const RecordedRequest& r : s.server.requestsTo("/api/v1/contacts")) gets += r.method == "GET";
    EXPECT_EQ(gets, 3);
    EXPECT_EQ(s.directory->name(u"bob"_s), u"Bob"_s);
    await(s.directory->deleteContact(u"bob"_s));
    // With the contact gone the name falls back to the id.
    EXPECT_EQ(s.directory->name(u"bob"_s), u"bob"_s);

    s.server.script("GET", "/api/v1/contacts", FakeResponse::error(500, "boom"));
    EXPECT_EQ(outcomeOf(s.directory->fetchContacts()).kind, "api");
    s.server.script("GET", "/api/v1/contacts",
                    FakeResponse::json(json(R"({"contacts":[{"peer_id":"zed","name":"Z","peer_deleted":true}]})")));
    await(s.directory->fetchContacts());
    // A peer marked as deleted is shown under the localized text, not under the name "Z" that came
    // with it.
    EXPECT_EQ(s.directory->name(u"zed"_s), l10n::tr("safety_deleted_user"));
}

TEST(DirectorySync, CommunityActionsAndDowngradeAttempts) {
    const ordered_json module = json(R"({"chats":{"<B>":{"id":"<B>","mode":"dh","creator_id":"me","peer_id":"bob"}}})");
    Synced s(document(module));
    // Only ann belongs to the group at first, so the subscription below can come only from
    // joining.
    s.server.withLock([&] { s.chats.addCommunity(id('G'), "group", {{"ann", "owner"}}); });
    ordered_json join = {{"id", id('G')}};
    await(s.directory->communityAction(u"join"_s, join));
    EXPECT_TRUE(s.directory->subscribed(u'@' + chatId('G')));
    // This action name is refused as an argument error and not passed on as a state problem.
    EXPECT_EQ(outcomeOf(s.directory->communityAction(u"../chats"_s, join)).kind, "argument");

    // Taken after the join, so the final comparison covers just the refused calls that follow.
    const QString before = s.field("chats");
    // Chat B is stored as a direct dh chat; a record that turns the same id into a cloud group
    // must not replace it.
    ordered_json downgrade = json(R"({"id":"<B>","type":"group","mode":"cloud","viewer_role":"owner"})");
    EXPECT_EQ(stateError(s.directory->rememberCommunity(downgrade)), u"Chat changed"_s);
    // This record has no community type, so it is refused for what it is, without any stored chat
    // to clash with.
    EXPECT_EQ(stateError(s.directory->rememberCommunity(json(R"({"id":"<A>","mode":"dh"})"))), u"Invalid community"_s);
    // The server answers another community than the one asked for.
    s.server.script("POST", "/api/v1/communities/leave", FakeResponse::json(json(R"({"id":"<A>","type":"group"})")));
    EXPECT_EQ(stateError(s.directory->communityAction(u"leave"_s, join)), u"Invalid community"_s);
    // None of the three refused records left a trace, neither a changed B nor a new A.
    EXPECT_EQ(s.field("chats"), before);
}

}  // namespace
}  // namespace tarvo::test
