/*
 * Checks how a client takes in messages from the server, through synchronize and importHistory.
 * synchronize asks for pages behind its cursor, checks each page as a whole and commits its
 * messages and the new cursor together, so a bad page leaves the earlier ones in place.
 * importHistory adds older or missing messages of one conversation and leaves the cursor alone.
 * Some tests let the fake service answer, while others queue scripted pages to produce answers
 * that the service would not give. HeldStorage and HeldSync stop a commit halfway to show the
 * order of writing, fetching and announcing.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <vector>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/async/completion.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tests/message_pipeline/account/reliable_client_fixture.h"
#include "tests/support/async.h"
#include "tests/support/fake_chats.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

using test::ClientFixture;
using test::kChat;

// The request of a client whose cursor is 0. Later pages differ in the number behind "after", and
// a client that wants metadata only appends "&metadata=1".
const std::string kFirstPage = "/api/v1/messages?after=0&limit=100&chats=1&communities=1";

// A direct message with the fields a sync page needs. The id follows from the sequence, so
// record(8) has the id "m8", while the client message id is the same in all of them.
ordered_json record(qint64 sequence, const std::string& sender = "bob", const std::string& recipient = "alice") {
    return {{"id", "m" + std::to_string(sequence)},
            {"sequence", sequence},
            {"sender_id", sender},
            {"recipient_id", recipient},
            {"client_message_id", std::string(32, '0')},
            {"content", ordered_json::object()}};
}

// Converting the vector gives an array even when it is empty, so page(7, {}) is a well-formed page
// without messages.
test::FakeResponse page(qint64 nextCursor, std::vector<ordered_json> messages, bool hasMore = false) {
    return test::FakeResponse::json(
        {{"next_cursor", nextCursor}, {"messages", ordered_json(std::move(messages))}, {"has_more", hasMore}});
}

// A cursor above 0 with no messages is a valid document. It lets a test start in the middle of the
// sequence without having to fill in what came before.
QByteArray storedAt(qint64 cursor) {
    return QByteArray(R"({"version":1,"cursor":)") + QByteArray::number(cursor) +
           R"(,"outbox":[],"messages":[],"user_id":"alice"})";
}

TEST(ReliableClientSync, StoresWhatTheUserMaySeeAndAdvancesTheCursor) {
    ClientFixture f;
    // alice is not a member of this channel, so the message sent to it below must not reach her.
    f.server.chats().addCommunity("ffffffffffffffffffffffffffffffff", "channel",
                                  {{"bob", "member"}, {"carol", "member"}});
    f.serverSend("bob", "alice");
    f.serverSend("bob", "carol");                      // not alice's
    f.serverSend("bob", "community:" + kChat, kChat);  // her group
    f.serverSend("carol", "community:ffffffffffffffffffffffffffffffff",
                 "ffffffffffffffffffffffffffffffff");  // not hers
    f.serverSend("alice", "bob");
    test::await(f.client.synchronize());

    // The single page reported that nothing follows, so no second request was made.
    ASSERT_EQ(f.api.sent.size(), 1u);
    EXPECT_EQ(f.api.sent[0].target, kFirstPage);
    const auto messages = f.messages();
    // The five sends have the sequences 1 to 5, and alice may see 1, 3 and 5. The cursor counts in
    // the server's sequence, not in stored messages, and so ends at 5.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages.at(0), f.service.messages().at(0));
    EXPECT_EQ(messages.at(1).at("chat_type"), "group");
    EXPECT_EQ(f.client.snapshot().at("cursor"), 5);

    // Nothing new: one request, no write.
    const int writes = f.storage.writes;
    test::await(f.client.synchronize());
    EXPECT_EQ(f.api.sent.size(), 2u);
    EXPECT_EQ(f.storage.writes, writes);
}

TEST(ReliableClientSync, MetadataOnlyRecordsNeverReplaceFullOnes) {
    ClientFixture f;
    // Set before the first request, so that it holds for the flush as well as for the
    // synchronisation.
    f.api.metadata = true;
    f.enqueue(u"bob"_s, "mine");
    test::await(f.client.flush());  // the acknowledgement is a full record
    f.serverSend("bob", "alice");
    // Flushing did not move the cursor, so this page starts at 0 and brings alice's own message
    // again, now without its content. The full record from the acknowledgement has to survive
    // that.
    test::await(f.client.synchronize());
    EXPECT_EQ(f.api.sent.back().target, kFirstPage + "&metadata=1");

    const auto messages = f.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_FALSE(messages.at(0).contains("metadata_only"));
    EXPECT_TRUE(messages.at(0).contains("content"));
    EXPECT_EQ(messages.at(1).at("metadata_only"), true);
    EXPECT_FALSE(messages.at(1).contains("content"));

    // A full record from a history page replaces the metadata-only one.
    test::await(f.client.importHistory(u"bob"_s, {f.service.messages().at(1)}));
    // The replacement works in this one direction only: content may be added to a stored record,
    // but a later record without content does not remove it.
    EXPECT_EQ(f.messages().at(1), f.service.messages().at(1));
}

TEST(ReliableClientSync, RefusesPagesThatDoNotFit) {
    struct Case {
        const char* name;
        test::FakeResponse answer;
        QString error;
    };
    const auto raw = [](const char* body) { return test::FakeResponse::raw(200, body); };
    ordered_json noId = record(8);
    noId.erase("id");
    // Marked as a group message but addressed to a user. In a group the recipient has to be
    // "community:" with the chat id, so alice's membership does not make this record valid.
    ordered_json groupToUser = record(8, "bob", "carol");
    groupToUser["chat_id"] = kChat;
    groupToUser["chat_type"] = "group";
    // The stored cursor is 7. Sequences have to rise strictly, start above 7 and not pass
    // next_cursor. next_cursor has to equal the last sequence, or 7 for a page without messages.
    // So page(9, {record(8)}) is refused, since 9 would skip a message that was never delivered.
    // has_more at an unchanged cursor is refused too, as the same request would be repeated
    // without end.
    const Case cases[] = {
        {"empty page ahead of the cursor", page(10, {}), u"Cursor does not match saved messages"_s},
        {"cursor behind the last message", page(9, {record(8)}), u"Cursor does not match saved messages"_s},
        {"cursor going back", page(6, {}), u"Invalid sync cursor"_s},
        {"more without progress", page(7, {}, true), u"Invalid sync cursor"_s},
        {"repeated sequence", page(8, {record(8), record(8)}), u"Invalid sync page"_s},
        {"falling sequence", page(9, {record(9), record(8)}), u"Invalid sync page"_s},
        {"sequence at the cursor", page(8, {record(7)}), u"Invalid sync page"_s},
        {"sequence above next cursor", page(10, {record(11)}), u"Invalid sync page"_s},
        {"message of two other users", page(8, {record(8, "bob", "carol")}), u"Invalid sync page"_s},
        {"group message to a user", page(8, {groupToUser}), u"Invalid sync page"_s},
        {"sequence as text", raw(R"({"next_cursor":8,"messages":[{"id":"m","sequence":"8"}],"has_more":false})"),
         u"Invalid sync page"_s},
        {"message without id", page(8, {noId}), u"Invalid message"_s},
        {"missing has_more", raw(R"({"next_cursor":7,"messages":[]})"), u"Missing JSON field \"has_more\""_s},
        {"cursor as text", raw(R"({"next_cursor":"7","messages":[],"has_more":false})"),
         u"Invalid JSON field \"next_cursor\": expected an integer"_s},
        {"messages as object", raw(R"({"next_cursor":7,"messages":{},"has_more":false})"),
         u"Invalid JSON field \"messages\": expected an array"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f{storedAt(7)};
        f.api.scripted.push_back(c.answer);
        try {
            test::await(f.client.synchronize());
            ADD_FAILURE() << "page accepted";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), c.error);
        } catch (const TypeError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
        // Nothing of a refused page is kept, not even the valid records in front of the bad one.
        EXPECT_EQ(f.storage.writes, 0);
        EXPECT_EQ(f.client.snapshot().at("cursor"), 7);
    }

    // The same empty page at its own cursor simply ends the synchronisation.
    ClientFixture f{storedAt(10)};
    f.api.scripted.push_back(page(10, {}));
    test::await(f.client.synchronize());
    EXPECT_EQ(f.storage.writes, 0);
}

TEST(ReliableClientSync, PagesCommittedBeforeABadOneStay) {
    ClientFixture f{storedAt(7)};
    // has_more is set, so the client asks for the next page, and that one holds a message between
    // two other users.
    f.api.scripted.push_back(page(9, {record(8), record(9, "alice", "bob")}, true));
    f.api.scripted.push_back(page(12, {record(12, "bob", "carol")}));
    EXPECT_THROW(test::await(f.client.synchronize()), StateError);
    // The first page was committed with its own cursor, so a later synchronisation continues
    // behind 9 and fetches nothing twice.
    EXPECT_EQ(f.client.snapshot().at("cursor"), 9);
    EXPECT_EQ(f.messages().size(), 2u);
    EXPECT_EQ(f.api.sent.at(1).target, "/api/v1/messages?after=9&limit=100&chats=1&communities=1");
}

// Places each document at once and makes it durable only when the test
// releases it, one placement at a time.
class HeldStorage : public test::MemoryAccountStorage {
public:
    using MemoryAccountStorage::MemoryAccountStorage;

    // The inherited write happens first, so the new text can be read from the storage before the
    // commit counts as durable.
    QCoro::Task<void> placeDocument(AccountDocument document) override {
        QCoro::Task<void> writing = writeDocument(std::move(document));
        co_await std::move(writing);
        m_placed.complete();
    }
    QCoro::Task<void> settled() override {
        // Waits on a copy, because release() puts a new Completion into the member while this call
        // is still waiting.
        const Completion durable = m_durable;
        co_await durable.wait();
    }

    Completion placed() const { return m_placed; }
    // The placed document is durable; the next placement waits again.
    void release() {
        // The old Completion is completed before it is replaced. In the other order a waiting
        // settled() would never wake up.
        m_durable.complete();
        m_durable = Completion();
        m_placed = Completion();
    }

private:
    Completion m_placed;
    Completion m_durable;
};

// A client like the one in ClientFixture, but on HeldStorage. The members are declared in the
// order they are needed, with the client after the server, storage and requester it is built from.
struct HeldSync {
    explicit HeldSync(qint64 cursor) : storage(storedAt(cursor)) {
        // Reads the cursor at the moment of the signal, which shows that the document is already
        // the new one when its revision is announced.
        QObject::connect(&client, &ReliableClient::revisionChanged,
                         [this] { acknowledged.push_back(client.document().cursor()); });
        test::await(client.load());
        // Loading announces a revision as well. It is dropped so that the list holds only the
        // pages.
        acknowledged.clear();
    }

    test::FakeTarvoServer server;
    HeldStorage storage;
    test::DirectRequester api{server.messages(), server.addSignedInUser("alice"), &server};
    ReliableClient client{storage, api, u"alice"_s};
    std::vector<qint64> acknowledged;  // the cursor at each revision
    // While the first page waited to be durable: requests sent, cursor in use.
    std::size_t sentWhileHeld = 0;
    // No valid cursor is negative, so -1 shows that the value was never taken.
    qint64 cursorWhileHeld = -1;
};

QCoro::Task<void> synchronizeHoldingFirstPage(HeldSync* s) {
    // The task starts with the call and is awaited only at the end. Awaiting it here would block
    // for good, since the release further down would not be reached.
    QCoro::Task<void> syncing = s->client.synchronize();
    // Fetched before release() puts a new Completion in its place, so it stands for the first
    // page.
    const Completion placed = s->storage.placed();
    co_await placed.wait();
    // These two are read between placing and releasing: the first page is already in the storage
    // but not yet durable.
    s->sentWhileHeld = s->api.sent.size();
    s->cursorWhileHeld = s->client.document().cursor();
    s->storage.release();
    co_await std::move(syncing);
}

// A page's folder flush overlaps the next page's fetch, but the page becomes
// current (revision, cursor, signal) only once it is durable, and before the
// next page's outcome counts: also when that page fails.
TEST(ReliableClientSync, APageIsAcknowledgedOnlyOnceDurable) {
    {
        HeldSync s{7};
        s.api.scripted.push_back(page(9, {record(8), record(9, "alice", "bob")}, true));
        s.api.scripted.push_back(page(10, {record(10)}));
        test::await(synchronizeHoldingFirstPage(&s));
        EXPECT_EQ(s.sentWhileHeld, 2u);  // the second page was fetched meanwhile
        // The fetch already used 9 as its starting point, while the client still shows 7 to
        // everyone else.
        EXPECT_EQ(s.cursorWhileHeld, 7);
        // One signal per page, in order: 9 is announced before 10 although the second page had
        // been fetched by then.
        EXPECT_EQ(s.acknowledged, (std::vector<qint64>{9, 10}));
        EXPECT_EQ(s.api.sent.at(1).target, "/api/v1/messages?after=9&limit=100&chats=1&communities=1");
        EXPECT_EQ(s.storage.writes, 2);
    }
    {
        HeldSync s{7};
        s.api.scripted.push_back(page(9, {record(8), record(9, "alice", "bob")}, true));
        // The second fetch fails while the first page is still being held, so its error is known
        // before that page is durable.
        s.api.scripted.push_back(test::FakeResponse::error(500, "server_error"));
        EXPECT_THROW(test::await(synchronizeHoldingFirstPage(&s)), ApiException);
        EXPECT_EQ(s.cursorWhileHeld, 7);
        // The error still reaches the caller, but only after the first page has been announced. It
        // must not be lost through the failure of the page behind it.
        EXPECT_EQ(s.acknowledged, (std::vector<qint64>{9}));
        EXPECT_EQ(s.client.document().messageCount(), 2);
        EXPECT_EQ(parseJson(*s.storage.text).at("cursor"), 9);
    }
}

TEST(ReliableClientSync, StopsAfterTwentyPagesAndResumesFromTheCursor) {
    ClientFixture f;
    // With 100 messages to a page, this is 50 more than 20 pages can hold.
    for (int i = 0; i < 2050; ++i) f.serverSend("bob", "alice");
    test::await(f.client.synchronize());
    // One call stops after 20 pages, which is 20 times 100 or 2000 messages. The cursor is then
    // the sequence of the 2000th message, at index 1999.
    EXPECT_EQ(f.api.sent.size(), 20u);
    EXPECT_EQ(f.messages().size(), 2000u);
    EXPECT_EQ(f.client.snapshot().at("cursor"), f.service.messages().at(1999).at("sequence"));
    // Each page is committed by itself, so an interruption costs at most the page in progress.
    EXPECT_EQ(f.storage.writes, 20);

    test::await(f.client.synchronize());
    // The second call needs a single request for the remaining 50 messages.
    EXPECT_EQ(f.api.sent.size(), 21u);
    EXPECT_EQ(f.messages().size(), 2050u);
    EXPECT_EQ(f.client.snapshot().at("cursor"), f.service.messages().back().at("sequence"));
}

TEST(ReliableClientSync, HistoryPagesAreStoredWholeOrNotAtAll) {
    ClientFixture f{storedAt(3)};
    // Both sequences lie below the cursor of 3, where synchronize would refuse them. One message
    // goes in each direction, and both belong to the conversation with bob.
    const std::vector<ordered_json> withBob = {record(1), record(2, "alice", "bob")};
    test::await(f.client.importHistory(u"bob"_s, withBob));
    EXPECT_EQ(f.messages(), ordered_json(withBob));
    // The import does not move the cursor. Otherwise synchronize could skip messages or fetch them
    // again.
    EXPECT_EQ(f.client.snapshot().at("cursor"), 3);
    EXPECT_EQ(f.storage.writes, 1);

    test::await(f.client.importHistory(u"bob"_s, withBob));  // nothing new
    test::await(f.client.importHistory(u"bob"_s, {}));
    // Still the one write from before: neither known records nor an empty page changes the
    // document.
    EXPECT_EQ(f.storage.writes, 1);

    ordered_json community = record(6, "bob", "community:" + kChat);
    community["chat_id"] = kChat;
    community["chat_type"] = "group";
    // Each list begins with a valid message of bob's conversation. If records were stored one by
    // one, that message would stay behind and the count below would be 3 instead of 2.
    const std::vector<std::vector<ordered_json>> refused = {
        {record(4), record(5, "carol", "alice")},  // another conversation
        {record(4), record(5, "bob", "carol")},    // not alice's
        {record(4), community},                    // the group, not bob
    };
    for (const auto& records : refused) {
        try {
            test::await(f.client.importHistory(u"bob"_s, records));
            ADD_FAILURE() << "history page accepted";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), u"Invalid history page"_s);
        }
    }
    EXPECT_EQ(f.messages().size(), 2u);
    // The record refused above is accepted under the key of its own conversation, so it was the
    // conversation that did not fit and not the record.
    test::await(f.client.importHistory(u"@"_s + QString::fromStdString(kChat), {community}));
    EXPECT_EQ(f.messages().size(), 3u);
}

}  // namespace
}  // namespace tarvo
