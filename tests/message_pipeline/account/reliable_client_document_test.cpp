/*
 * Runs a ReliableClient against in-memory storage to check how it loads, validates, changes and
 * saves its account document. Apart from the last test, which calls two functions on bare records,
 * the tests go through Fixture and compare the client's snapshot and revision with the stored
 * bytes and the number of writes. Loading comes first: it sets revision 1 without writing, and
 * each committed change adds one. Operations that fail or change nothing must leave the revision
 * and the stored text as they were.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <vector>

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tests/support/async.h"
#include "tests/support/memory_account_storage.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

// The document operations never reach the server.
class NoServer : public ApiRequester {
public:
    // This has no co_await or co_return, so it is a plain function and throws at the call itself,
    // not when the returned task is awaited.
    QCoro::Task<ordered_json> request(QString, QString, std::optional<ordered_json>) override {
        throw StateError("no server");
    }
    QCoro::Task<void> uploadAttachment(ordered_json) override { throw StateError("no server"); }
    bool metadataOnly() const override { return false; }
    QString identityOrigin() const override { return u"https://example.test"_s; }
};

// With "@" in front this becomes the conversation key of the chat, as the discard test uses it.
// The digits are lower case because an upper-case id does not count as a community's.
const QString kChat = u"0123456789abcdef0123456789abcdef"_s;

// ordered_json keeps the order of keys and compares it too, so expected values built here must
// list their keys in the order the client stores them.
ordered_json json(const QByteArray& text) {
    return parseJson(text);
}

// The client is built from storage and server, so both must be declared before it. The constructor
// body sets the stored text after the client exists, which is early enough because each test calls
// load() itself. Without an argument the storage stays empty, as for a new account.
struct Fixture {
    explicit Fixture(std::optional<QByteArray> stored = std::nullopt) { storage.text = std::move(stored); }
    test::MemoryAccountStorage storage;
    NoServer server;
    ReliableClient client{storage, server, u"alice"_s};
};

// Only StateError is caught. Another exception type leaves the helper and fails the test, so the
// check covers the type as well as the text.
void expectStateError(const std::function<void()>& run, const QString& message) {
    try {
        run();
        ADD_FAILURE() << "no StateError, expected " << message.toStdString();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), message);
    }
}

TEST(ReliableClientDocument, FreshAccountWritesNothingUntilTheFirstCommit) {
    Fixture f;
    // Reading a module before load() is allowed and gives an empty object, the same answer as for
    // a module that was never saved.
    EXPECT_EQ(f.client.moduleSnapshot(u"m"_s), ordered_json::object());
    test::await(f.client.load());
    // Loading from empty storage still counts as revision 1, but the new document exists only in
    // memory until something changes.
    EXPECT_EQ(f.client.revision(), 1);
    EXPECT_EQ(f.storage.writes, 0);
    EXPECT_EQ(jsonText(f.client.snapshot()),
              uR"({"version":1,"cursor":0,"outbox":[],"messages":[],"user_id":"alice"})"_s);

    // This is the first change, so the whole document is written, default fields included.
    // "modules" did not exist before and is added behind the other keys.
    test::await(f.client.saveModuleState(u"directory-v1"_s, json(R"({"chats":{}})")));
    EXPECT_EQ(f.client.revision(), 2);
    EXPECT_EQ(*f.storage.text, QByteArray(R"({"version":1,"cursor":0,"outbox":[],"messages":[],"user_id":"alice",)"
                                          R"("modules":{"directory-v1":{"chats":{}}}})"));
    EXPECT_EQ(f.client.moduleSnapshot(u"directory-v1"_s), json(R"({"chats":{}})"));
}

TEST(ReliableClientDocument, RefusesInvalidLocalState) {
    // Each text differs from a valid document of alice in one point: the owner is wrong or
    // missing, the version is 2 or the float 1.0, the cursor is negative, text, a fraction or
    // missing, the outbox is an object, or the messages are missing. The cursor
    // 18446744073709551615 is a whole number but lies above 9223372036854775807, the largest
    // qint64.
    const char* documents[] = {
        R"({"version":1,"cursor":0,"outbox":[],"messages":[],"user_id":"mallory"})",
        R"({"version":1,"cursor":0,"outbox":[],"messages":[]})",
        R"({"version":2,"cursor":0,"outbox":[],"messages":[],"user_id":"alice"})",
        R"({"version":1.0,"cursor":0,"outbox":[],"messages":[],"user_id":"alice"})",
        R"({"version":1,"cursor":-1,"outbox":[],"messages":[],"user_id":"alice"})",
        R"({"version":1,"cursor":"0","outbox":[],"messages":[],"user_id":"alice"})",
        R"({"version":1,"cursor":1.5,"outbox":[],"messages":[],"user_id":"alice"})",
        R"({"version":1,"cursor":18446744073709551615,"outbox":[],"messages":[],"user_id":"alice"})",
        R"({"version":1,"outbox":[],"messages":[],"user_id":"alice"})",
        R"({"version":1,"cursor":0,"outbox":{},"messages":[],"user_id":"alice"})",
        R"({"version":1,"cursor":0,"outbox":[],"user_id":"alice"})",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        // A new fixture for each text keeps one refused load from influencing the next.
        Fixture f{QByteArray(text)};
        expectStateError([&] { test::await(f.client.load()); }, u"Invalid local state; refusing to overwrite"_s);
        EXPECT_FALSE(f.client.isLoaded());
        EXPECT_EQ(f.client.revision(), 0);
        // A refused load leaves the client unloaded, so a save has to stop before it reaches the
        // storage. Otherwise an empty account would replace the data that could not be read.
        expectStateError([&] { test::await(f.client.saveModuleState(u"m"_s, ordered_json::object())); },
                         u"Client not loaded"_s);
        EXPECT_EQ(*f.storage.text, QByteArray(text));
        EXPECT_EQ(f.storage.writes, 0);
    }
}

TEST(ReliableClientDocument, LoadPassesStorageFailuresOn) {
    // This is valid JSON but no object, hence TypeError. Text that is not complete JSON gives
    // FormatError below.
    Fixture f{QByteArray("[1]")};
    EXPECT_THROW(test::await(f.client.load()), TypeError);
    // The same client loads again with other stored text, so each load() has to read the storage
    // anew after a failure.
    f.storage.text = QByteArray("{");
    EXPECT_THROW(test::await(f.client.load()), FormatError);
    // A damaged message record fails the load, although records are parsed
    // only when read; the file stays as it is.
    const QByteArray damaged = R"({"version":1,"cursor":1,"outbox":[],"user_id":"alice","messages":[)"
                               R"({"id":"a","sequence":1,"content":{"body":"\ud800"}}]})";
    f.storage.text = damaged;
    EXPECT_THROW(test::await(f.client.load()), FormatError);
    EXPECT_FALSE(f.client.isLoaded());
    EXPECT_EQ(*f.storage.text, damaged);
    EXPECT_EQ(f.storage.writes, 0);
}

TEST(ReliableClientDocument, ModuleSaveWritesOnlyOnChange) {
    Fixture f{QByteArray(R"({"version":1,"user_id":"alice","cursor":3,"outbox":[],"messages":[],)"
                         R"("modules":{"m":{"a":1,"b":2}}})")};
    test::await(f.client.load());
    // The value equals the stored one, so the save returns without a write and the revision stays
    // at the 1 that load() gave it.
    test::await(f.client.saveModuleState(u"m"_s, json(R"({"a":1,"b":2})")));
    EXPECT_EQ(f.storage.writes, 0);
    EXPECT_EQ(f.client.revision(), 1);

    // The members are the same, but their order differs from the stored one. ordered_json treats
    // that as another value, so it is saved and the revision goes from 1 to 2.
    test::await(f.client.saveModuleState(u"m"_s, json(R"({"b":2,"a":1})")));
    EXPECT_EQ(f.storage.writes, 1);
    EXPECT_EQ(f.client.revision(), 2);
    // The stored key order stays.
    EXPECT_EQ(*f.storage.text, QByteArray(R"({"version":1,"user_id":"alice","cursor":3,"outbox":[],"messages":[],)"
                                          R"("modules":{"m":{"b":2,"a":1}}})"));
}

// Three waiting entries, one for each case. c1 belongs to a community chat and uses upload 1111…,
// c2 goes directly to bob without chat or upload, and c3 goes to carol with upload 2222…. Both
// uploads are named by an entry's attachment_id, so neither is an orphan.
QByteArray documentWithOutbox() {
    return QByteArray(
        R"({"version":1,"cursor":0,"outbox":[)"
        R"({"chat_id":"0123456789abcdef0123456789abcdef","attachment_id":"11111111111111111111111111111111","sender_id":"alice","recipient_id":"community:0123456789abcdef0123456789abcdef","client_message_id":"c1"},)"
        R"({"sender_id":"alice","recipient_id":"bob","client_message_id":"c2"},)"
        R"({"attachment_id":"22222222222222222222222222222222","sender_id":"alice","recipient_id":"carol","client_message_id":"c3"}],)"
        R"("messages":[],"user_id":"alice","modules":{"m":{}},"attachment_uploads":{)"
        R"("11111111111111111111111111111111":{"id":"11111111111111111111111111111111"},)"
        R"("22222222222222222222222222222222":{"id":"22222222222222222222222222222222"}}})");
}

TEST(ReliableClientDocument, DiscardedConversationsDropTheirEntriesAndUploads) {
    Fixture f{documentWithOutbox()};
    test::await(f.client.load());
    // The third argument lists conversation keys. "@" with the chat id matches c1 through its
    // chat_id, and "bob" matches c2 through its recipient. The module itself is unchanged, so the
    // single write comes from the dropped entries, and upload 1111… goes with c1 in that same
    // write.
    test::await(f.client.saveModuleState(u"m"_s, ordered_json::object(), {u"@"_s + kChat, u"bob"_s}));
    EXPECT_EQ(f.storage.writes, 1);
    const auto snapshot = f.client.snapshot();
    ASSERT_EQ(snapshot.at("outbox").size(), 1u);
    EXPECT_EQ(snapshot.at("outbox").at(0).at("client_message_id"), "c3");
    EXPECT_EQ(jsonText(snapshot.at("attachment_uploads")),
              uR"({"22222222222222222222222222222222":{"id":"22222222222222222222222222222222"}})"_s);
}

TEST(ReliableClientDocument, OrphanUploadsGoWithTheNextModuleSave) {
    QByteArray stored = documentWithOutbox();
    // Puts an upload in front of the other two that no outbox entry refers to.
    stored.replace(R"("attachment_uploads":{)", R"("attachment_uploads":{"33333333333333333333333333333333":{},)");
    Fixture f{stored};
    test::await(f.client.load());
    test::await(f.client.saveModuleState(u"m"_s, ordered_json::object()));  // unchanged module
    // Neither the module nor the outbox changed, so removing the orphan is by itself reason enough
    // to write.
    EXPECT_EQ(f.storage.writes, 1);
    const auto uploads = f.client.snapshot().at("attachment_uploads");
    EXPECT_EQ(uploads.size(), 2u);
    EXPECT_FALSE(uploads.contains("33333333333333333333333333333333"));
    EXPECT_EQ(f.client.snapshot().at("outbox").size(), 3u);
}

TEST(ReliableClientDocument, WrongTypesInsideTheDocumentFailWithoutWriting) {
    // load() accepts both documents, because it does not check the types of these two optional
    // fields. The error appears only when a save uses them. In the second text "modules" is
    // correct, so the TypeError there comes from "attachment_uploads".
    for (const char* extra : {R"("modules":[])", R"("modules":{"m":{}},"attachment_uploads":"x")"}) {
        SCOPED_TRACE(extra);
        // The literal leaves the object open behind its last comma. The extra field and the brace
        // complete it.
        Fixture f{QByteArray(R"({"version":1,"cursor":0,"outbox":[],"messages":[],"user_id":"alice",)") + extra + "}"};
        test::await(f.client.load());
        EXPECT_THROW(test::await(f.client.saveModuleState(u"m"_s, json(R"({"x":1})"))), TypeError);
        EXPECT_EQ(f.storage.writes, 0);
    }
}

// The arguments are pointers, so the client and the flag must outlive the task. The caller ensures
// this by awaiting it within the same statement.
QCoro::Task<void> saveTwice(ReliableClient* client, bool* firstFailed) {
    // Both are queued before either runs.
    auto first = client->saveModuleState(u"a"_s, json(R"({"n":1})"));
    auto second = client->saveModuleState(u"b"_s, json(R"({"n":2})"));
    // The first failure has to be caught here, or the second task would never be awaited. An error
    // of the second save is left to reach the caller and fail the test.
    try {
        co_await std::move(first);
    } catch (const Error&) {
        *firstFailed = true;
    }
    co_await std::move(second);
}

TEST(ReliableClientDocument, AFailedOperationDoesNotStopTheNext) {
    Fixture f;
    test::await(f.client.load());
    // One write fails and the following one succeeds, so it is the save of "a" that is lost.
    f.storage.failingWrites = 1;
    bool firstFailed = false;
    test::await(saveTwice(&f.client, &firstFailed));
    EXPECT_TRUE(firstFailed);
    EXPECT_EQ(f.client.revision(), 2);  // load and the second save
    // The failed change must not stay in memory either. If it did, the save of "b" would carry it
    // into the stored document.
    EXPECT_EQ(f.client.moduleSnapshot(u"a"_s), ordered_json::object());
    EXPECT_EQ(f.client.moduleSnapshot(u"b"_s), json(R"({"n":2})"));
    EXPECT_EQ(*f.storage.text, jsonBytes(f.client.snapshot()));
}

TEST(ReliableClientDocument, EveryNewRevisionIsAnnouncedAndNothingElse) {
    Fixture f;
    std::vector<qint64> announced;
    // Connecting before load() is needed to record revision 1. The lambda runs directly inside the
    // signal, so the numbers arrive in the order of the commits.
    QObject::connect(&f.client, &ReliableClient::revisionChanged,
                     [&announced](qint64 revision) { announced.push_back(revision); });
    // The steps share one client and one list, so they depend on their order, and each expectation
    // repeats the numbers announced before it. Failed, refused and unchanged saves use up no
    // number: the save after them gets 3, the one following 2.
    struct Step {
        const char* name;
        std::function<void()> run;
        std::vector<qint64> announced;  // all so far
    };
    const Step steps[] = {
        {"load", [&] { test::await(f.client.load()); }, {1}},
        {"changed save", [&] { test::await(f.client.saveModuleState(u"m"_s, json(R"({"a":1})"))); }, {1, 2}},
        {"unchanged save", [&] { test::await(f.client.saveModuleState(u"m"_s, json(R"({"a":1})"))); }, {1, 2}},
        {"failed write",
         [&] {
             // The value differs from the stored {"a":1}, so this save does get as far as the
             // write and uses up the one failure. The later steps then find working storage.
             f.storage.failingWrites = 1;
             EXPECT_ANY_THROW(test::await(f.client.saveModuleState(u"m"_s, json(R"({"a":2})"))));
         },
         {1, 2}},
        {"refused save", [&] { EXPECT_ANY_THROW(test::await(f.client.saveModuleState(u"m"_s, json("[]")))); }, {1, 2}},
        {"next save", [&] { test::await(f.client.saveModuleState(u"m"_s, json(R"({"a":3})"))); }, {1, 2, 3}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        EXPECT_EQ(announced, step.announced);
        // back() needs an element, which the load step has supplied by the first pass.
        EXPECT_EQ(f.client.revision(), announced.back());
    }
}

TEST(ReliableClientDocument, ConversationKeyAndCommunityMessages) {
    struct Case {
        const char* record;
        QString key;
        bool community;
    };
    // An empty chat_id counts as none, and the key is then the other person: the recipient if
    // alice sent the message, else the sender. With a chat id the key is "@" and that id, whoever
    // the two people are. A community message needs all of this: type group or channel, a
    // lower-case hex chat id, and "community:" with the same id as recipient. The last three
    // records each miss one of these.
    const Case cases[] = {
        {R"({"chat_id":"","sender_id":"alice","recipient_id":"bob"})", u"bob"_s, false},
        {R"({"sender_id":"bob","recipient_id":"alice"})", u"bob"_s, false},
        {R"({"chat_id":"0123456789abcdef0123456789abcdef","sender_id":"bob","recipient_id":"alice"})",
         u"@0123456789abcdef0123456789abcdef"_s, false},
        {R"({"chat_id":"0123456789abcdef0123456789abcdef","chat_type":"group","sender_id":"bob","recipient_id":"community:0123456789abcdef0123456789abcdef"})",
         u"@0123456789abcdef0123456789abcdef"_s, true},
        {R"({"chat_id":"0123456789abcdef0123456789abcdef","chat_type":"channel","sender_id":"bob","recipient_id":"community:0123456789abcdef0123456789abcdef"})",
         u"@0123456789abcdef0123456789abcdef"_s, true},
        {R"({"chat_id":"0123456789abcdef0123456789abcdef","chat_type":"group","sender_id":"bob","recipient_id":"carol"})",
         u"@0123456789abcdef0123456789abcdef"_s, false},
        {R"({"chat_id":"0123456789ABCDEF0123456789ABCDEF","chat_type":"group","sender_id":"bob","recipient_id":"community:0123456789ABCDEF0123456789ABCDEF"})",
         u"@0123456789ABCDEF0123456789ABCDEF"_s, false},
        {R"({"chat_id":"0123456789abcdef0123456789abcdef","chat_type":"direct","sender_id":"bob","recipient_id":"community:0123456789abcdef0123456789abcdef"})",
         u"@0123456789abcdef0123456789abcdef"_s, false},
    };
    for (const auto& c : cases) {
        const auto record = json(c.record);
        EXPECT_EQ(conversationKey(record, u"alice"_s), c.key) << c.record;
        EXPECT_EQ(ReliableClient::isCommunityMessage(record), c.community) << c.record;
    }
}

}  // namespace
}  // namespace tarvo
