/*
 * Runs a client with in-memory storage through the real transport and checks both ends: the
 * requests the server recorded and the state the client kept. Messages enter the outbox through
 * enqueue, and flush sends them after any attachment they need; synchronize brings messages the
 * other way. The tests compare request bodies with the outbox text, so what was stored, what was
 * sent and what the server holds can be checked against each other.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_attachments.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

// The client against the fake server over HTTPS, as the app runs it.
struct Account {
    // The order matters: the users must exist before a token is issued, the transport needs that
    // token, and the client needs the transport. Loading sends no request that the tests below
    // would count, since their exact request lists start with their own calls.
    Account() {
        server.withLock([this] {
            accounts.addUser("alice", "pw");
            accounts.addUser("bob", "pw");
            token = accounts.issueToken("alice", std::nullopt);
        });
        transport = std::make_unique<ApiTransport>(server.origin(), QString::fromStdString(token));
        client = std::make_unique<ReliableClient>(storage, *transport, u"alice"_s);
        test::await(client->load());
    }

    // Members are destroyed in reverse order, so the client goes before the transport and storage
    // it was given, and the server outlives them all. The references must follow the server they
    // are taken from.
    test::FakeTarvoServer server;
    test::FakeAccounts& accounts = server.accounts();
    test::FakeAttachments& attachments = server.attachments();
    test::FakeMessageService& messages = server.messages();
    std::string token;
    test::MemoryAccountStorage storage;
    std::unique_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;

    // Copies the list under the lock, so the caller can compare it without holding the lock.
    std::vector<ordered_json> serverMessages() {
        std::vector<ordered_json> copy;
        server.withLock([&] { copy = messages.messages(); });
        return copy;
    }
};

TEST(ReliableClientOverHttps, FlushUploadsFirstAndSendsEachEntryAsStored) {
    Account a;
    // One byte more than a piece of 49152, so the upload needs two chunk requests, the second
    // carrying a single byte.
    const QByteArray file(49153, 'f');
    const QString attachment = u"a"_s.repeated(32);
    const ordered_json upload = {{"id", attachment.toStdString()},
                                 {"chat_id", ""},
                                 {"kind", "file"},
                                 {"size", file.size()},
                                 {"sha256", toHex(crypto::sha256(file)).toStdString()},
                                 {"data", toBase64(file).toStdString()}};
    test::await(
        a.client->enqueue(u"bob"_s, MessageDraft("file", u"text/plain"_s), MessagePipeline(), {}, attachment, upload));
    test::await(a.client->enqueue(u"bob"_s, MessageDraft("text", u"text/plain"_s), MessagePipeline(), {}));
    // Taken before the flush, which empties the outbox; these entries are the expected request
    // bodies.
    const auto outbox = a.client->snapshot().at("outbox");
    test::await(a.client->flush());

    std::vector<std::string> paths;
    for (const auto& request : a.server.requests()) paths.push_back(request.path);
    // The exact list shows that the upload is completed before the first message is posted, so the
    // server never gets a message whose attachment is still unfinished. The second message has no
    // attachment and goes straight after the first.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/api/v1/attachments", "/api/v1/attachments/chunk", "/api/v1/attachments/chunk",
                                        "/api/v1/attachments/complete", "/api/v1/messages", "/api/v1/messages"}));
    const auto posts = a.server.requestsTo("/api/v1/messages");
    EXPECT_EQ(posts[0].body, dumpJson(outbox.at(0)));
    EXPECT_EQ(posts[1].body, dumpJson(outbox.at(1)));

    const auto snapshot = a.client->snapshot();
    EXPECT_TRUE(snapshot.at("outbox").empty());
    EXPECT_TRUE(snapshot.at("attachment_uploads").empty());
    EXPECT_EQ(snapshot.at("messages"), ordered_json(a.serverMessages()));
}

TEST(ReliableClientOverHttps, AFailedPostIsSentAgainUnchanged) {
    Account a;
    test::await(a.client->enqueue(u"bob"_s, MessageDraft("x", u"text/plain"_s), MessagePipeline(), {}));
    // The scripted 503 answers one request only, so the second flush gets the server's own reply.
    a.server.script("POST", "/api/v1/messages", test::FakeResponse::error(503, "unavailable"));
    try {
        test::await(a.client->flush());
        ADD_FAILURE() << "flush passed";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.status(), 503);
    }
    test::await(a.client->flush());
    const auto posts = a.server.requestsTo("/api/v1/messages");
    ASSERT_EQ(posts.size(), 2u);
    // The entry has to survive the failure in the outbox and go out byte for byte the same,
    // including its client message id. The server ends up with one message after two posts.
    EXPECT_EQ(posts[0].body, posts[1].body);
    EXPECT_EQ(a.serverMessages().size(), 1u);
}

TEST(ReliableClientOverHttps, MetadataOnlySynchronisation) {
    Account a;
    a.transport->setMetadataOnly(true);
    // Bob's message is put into the service directly, so it leaves no request on the messages path
    // and the count of one below covers the synchronisation alone.
    a.server.withLock([&] {
        a.messages.send("bob", {{"sender_id", "bob"},
                                {"recipient_id", "alice"},
                                {"client_message_id", std::string(32, '1')},
                                {"content", {{"body", "secret"}}}});
    });
    test::await(a.client->synchronize());
    const auto gets = a.server.requestsTo("/api/v1/messages");
    ASSERT_EQ(gets.size(), 1u);
    // The whole target is compared: a new client starts after 0, and metadata=1 is there because
    // of the setting above. The one message received then moves the cursor from 0 to 1.
    EXPECT_EQ(gets[0].target, "/api/v1/messages?after=0&limit=100&chats=1&communities=1&metadata=1");
    EXPECT_EQ(gets[0].header("Authorization"), "Bearer " + a.token);
    const auto stored = a.client->snapshot().at("messages");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at(0).at("metadata_only"), true);
    EXPECT_FALSE(stored.at(0).contains("content"));
    EXPECT_EQ(a.client->snapshot().at("cursor"), 1);
}

}  // namespace
}  // namespace tarvo
