/*
 * Follows a message from enqueue to its acknowledgement. enqueue checks its arguments, seals the
 * draft and writes an outbox entry; flush posts the entries in order and, for each answer that
 * fits, moves the message from the outbox into the stored messages. The tests compare the requests
 * that were sent, the outbox, the server's messages and the count of writes, to show that a
 * failure at either stage loses nothing and stores nothing wrong. Both operations need a loaded
 * client, which ClientFixture provides and the last test leaves out on purpose.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/identifiers.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tests/message_pipeline/account/reliable_client_fixture.h"
#include "tests/support/async.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

using test::kAttachment;
using test::kChat;

// Catches the base class, because the cases end in different error types, among them the
// ApiException of a failed request. The message tells them apart.
void expectError(const std::function<void()>& run, const QString& message) {
    try {
        run();
        ADD_FAILURE() << "no failure, expected " << message.toStdString();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), message);
    }
}

TEST(ReliableClientMessages, EnqueueStoresTheSealedEntry) {
    test::ClientFixture f;
    const QString id = f.enqueue(u"bob"_s, "hi");
    EXPECT_TRUE(isValidHexId(id)) << id.toStdString();
    EXPECT_EQ(f.storage.writes, 1);
    ASSERT_EQ(f.outbox().size(), 1u);
    // The id is chosen by the client, so it is spliced into the expected text. An entry without
    // chat or attachment has neither key, not even as null, and the body is the Base64 form of
    // "hi".
    const QString expected =
        uR"({"sender_id":"alice","recipient_id":"bob","client_message_id":")"_s + id +
        uR"(","content":{"version":1,"content_type":"text/plain","body":"aGk=","transforms":[]}})"_s;
    EXPECT_EQ(jsonText(f.outbox().at(0)), expected);

    // The upload record has to name the same id and chat as the arguments of enqueue, or the call
    // is refused.
    const ordered_json upload = {{"id", kAttachment}, {"chat_id", kChat}, {"kind", "file"}, {"size", 1}};
    const QString second = test::await(f.client.enqueue(
        u"community:"_s + QString::fromStdString(kChat), MessageDraft("f", u"text/plain"_s), MessagePipeline(),
        QString::fromStdString(kChat), QString::fromStdString(kAttachment), upload));
    const auto entry = f.outbox().at(1);
    // The two optional keys come before sender_id, chat_id first. The order matters because the
    // stored text keeps it.
    EXPECT_EQ(entry.begin().key(), "chat_id");
    EXPECT_EQ(std::next(entry.begin()).key(), "attachment_id");
    EXPECT_EQ(entry.at("client_message_id"), second.toStdString());
    // The upload is kept beside the outbox under its attachment id, and the entry refers to it by
    // that id alone.
    EXPECT_EQ(f.client.snapshot().at("attachment_uploads").at(kAttachment), upload);
    EXPECT_NE(id, second);
}

TEST(ReliableClientMessages, EnqueueRefusesBadArgumentsAndStoresNothing) {
    const QString chat = QString::fromStdString(kChat);
    const QString attachment = QString::fromStdString(kAttachment);
    const ordered_json upload = {{"id", kAttachment}, {"chat_id", kChat}};
    struct Case {
        QString recipient;
        QString chat;
        QString attachment;
        ordered_json upload;
        QString error;
    };
    // nullptr makes a JSON null, meaning no upload. Upper-case ids are refused for chats and
    // attachments alike. The id of 32 times "b" is well formed but is not the id in the upload
    // record, and an upload without an attachment id has an error of its own.
    const Case cases[] = {
        {QString(), {}, {}, nullptr, u"Invalid recipient"_s},
        {u"has blank"_s, {}, {}, nullptr, u"Invalid recipient"_s},
        {u"-dash"_s, {}, {}, nullptr, u"Invalid recipient"_s},
        {u"bob"_s, chat.toUpper(), {}, nullptr, u"Invalid chat"_s},
        {u"bob"_s, u"abc"_s, {}, nullptr, u"Invalid chat"_s},
        {u"bob"_s, chat, attachment, nullptr, u"Invalid prepared attachment"_s},
        {u"bob"_s, {}, attachment, upload, u"Invalid prepared attachment"_s},  // upload for another chat
        {u"bob"_s, chat, attachment.toUpper(), upload, u"Invalid prepared attachment"_s},
        {u"bob"_s, chat, u"b"_s.repeated(32), upload, u"Invalid prepared attachment"_s},
        {u"bob"_s, chat, {}, upload, u"Missing attachment ID"_s},
    };
    test::ClientFixture f;
    for (const auto& c : cases) {
        // The error text alone is not unique among the cases, so the recipient is added to it.
        SCOPED_TRACE(c.error.toStdString() + " " + c.recipient.toStdString());
        expectError(
            [&] {
                test::await(f.client.enqueue(c.recipient, MessageDraft("x", u"text/plain"_s), MessagePipeline(), c.chat,
                                             c.attachment, c.upload));
            },
            c.error);
    }
    // A sealing failure stores nothing either.
    MessagePipeline oversized;
    // This body fails while it is being sealed, after the arguments were accepted, and so tests a
    // later stage than the table does.
    EXPECT_THROW(test::await(f.client.enqueue(u"bob"_s, MessageDraft(QByteArray(65537, 'x'), u"t"_s), oversized, {})),
                 PipelineException);
    // One fixture served all cases, so a write by any of them would show here. Revision 1 is the
    // one from loading.
    EXPECT_EQ(f.storage.writes, 0);
    EXPECT_EQ(f.client.revision(), 1);
}

TEST(ReliableClientMessages, FlushSendsInOrderAndMergesTheAcknowledgements) {
    test::ClientFixture f;
    // The entry has no chat, and the empty chat_id in the upload record matches that.
    const ordered_json upload = {{"id", kAttachment}, {"chat_id", ""}, {"size", 1}};
    const QString first = test::await(f.client.enqueue(u"bob"_s, MessageDraft("1", u"t"_s), MessagePipeline(), {},
                                                       QString::fromStdString(kAttachment), upload));
    const QString second =
        f.enqueue(u"community:"_s + QString::fromStdString(kChat), "2", QString::fromStdString(kChat));
    test::await(f.client.flush());

    // One request per entry, in the order they were enqueued. The upload is no request of this
    // kind and is logged separately.
    ASSERT_EQ(f.api.sent.size(), 2u);
    EXPECT_EQ(parseJson(QByteArray::fromStdString(f.api.sent[0].body)).at("client_message_id"), first.toStdString());
    EXPECT_EQ(parseJson(QByteArray::fromStdString(f.api.sent[1].body)).at("client_message_id"), second.toStdString());
    EXPECT_EQ(f.api.uploads, std::vector<ordered_json>{upload});
    EXPECT_TRUE(f.outbox().empty());
    // The upload record has to go together with its entry, since nothing refers to it afterwards.
    EXPECT_FALSE(f.client.snapshot().at("attachment_uploads").contains(kAttachment));
    // What is stored is the server's record of each message, with the fields the server added, and
    // not the outbox entry.
    EXPECT_EQ(f.messages(), ordered_json(f.service.messages()));
    EXPECT_EQ(f.messages().at(1).at("chat_type"), "group");
}

TEST(ReliableClientMessages, AFailedSendKeepsTheEntryFirstAndResendsTheSameId) {
    test::ClientFixture f;
    const QString first = f.enqueue(u"bob"_s, "1");
    f.enqueue(u"carol"_s, "2");
    // The service does not see a scripted request, so at this point the server has no message.
    f.api.scripted.push_back(test::FakeResponse::error(500, "server_error"));
    expectError([&] { test::await(f.client.flush()); }, u"API 500: server_error"_s);
    EXPECT_EQ(f.api.sent.size(), 1u);  // the second waits behind the first
    EXPECT_EQ(f.outbox().size(), 2u);

    // The server stored the first but its answer got lost: sending again is idempotent.
    f.service.send("alice", parseJson(QByteArray::fromStdString(f.api.sent[0].body)));
    test::await(f.client.flush());
    // One failed request, then one for each of the two entries.
    ASSERT_EQ(f.api.sent.size(), 3u);
    // The stored entry is sent again byte for byte. Sealing it anew, or giving it another id,
    // would keep the server from recognising the repeat.
    EXPECT_EQ(f.api.sent[1].body, f.api.sent[0].body);
    EXPECT_TRUE(f.outbox().empty());
    // Two and not three: the server already had the first message from the direct send and did not
    // store it again.
    EXPECT_EQ(f.service.messages().size(), 2u);
    EXPECT_EQ(f.messages().at(0).at("client_message_id"), first.toStdString());
}

TEST(ReliableClientMessages, AnAcknowledgementMustEchoTheEntry) {
    struct Case {
        const char* name;
        std::function<void(ordered_json&)> damage;
        QString error;
    };
    // Each damage changes one thing in an otherwise correct answer. An entry leaves the outbox
    // only on an answer that matches its client message id, sender, recipient and chat, because
    // dropping it on the answer to something else would lose the message.
    const Case cases[] = {
        {"other client message id", [](ordered_json& a) { a["message"]["client_message_id"] = std::string(32, 'f'); },
         u"Unexpected send acknowledgement"_s},
        {"other sender", [](ordered_json& a) { a["message"]["sender_id"] = "bob"; },
         u"Unexpected send acknowledgement"_s},
        {"other recipient", [](ordered_json& a) { a["message"]["recipient_id"] = "carol"; },
         u"Unexpected send acknowledgement"_s},
        {"a chat id added", [](ordered_json& a) { a["message"]["chat_id"] = kChat; },
         u"Unexpected send acknowledgement"_s},
        {"not an object", [](ordered_json& a) { a["message"] = "ok"; }, u"Send acknowledgement is not an object"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ClientFixture f;
        f.enqueue(u"bob"_s, "1");
        f.service.acknowledgementFilter = c.damage;
        // Taken after enqueue, which has written once already, so only writes made by flush would
        // make a difference.
        const int writes = f.storage.writes;
        expectError([&] { test::await(f.client.flush()); }, c.error);
        // The entry is still there for a later flush, although the server itself has accepted the
        // message.
        EXPECT_EQ(f.outbox().size(), 1u);
        EXPECT_EQ(f.storage.writes, writes);
    }
    // A null chat id echoes an entry without one.
    test::ClientFixture f;
    f.enqueue(u"bob"_s, "1");
    f.service.acknowledgementFilter = [](ordered_json& a) { a["message"]["chat_id"] = nullptr; };
    test::await(f.client.flush());
    EXPECT_TRUE(f.outbox().empty());
}

TEST(ReliableClientMessages, OperationsNeedALoadedClient) {
    test::FakeTarvoServer server;
    test::FakeMessageService& service = server.messages();
    test::MemoryAccountStorage storage;
    // Without the server argument uploads would only be recorded, which is enough here because no
    // operation gets that far.
    test::DirectRequester api{service, server.addSignedInUser("alice")};
    // Built by hand because ClientFixture loads its client in the constructor.
    ReliableClient client{storage, api, u"alice"_s};
    const QString notLoaded = u"Client not loaded"_s;
    expectError([&] { test::await(client.enqueue(u"bob"_s, MessageDraft("x", u"t"_s), MessagePipeline(), {})); },
                notLoaded);
    expectError([&] { test::await(client.flush()); }, notLoaded);
    expectError([&] { test::await(client.synchronize()); }, notLoaded);
    expectError([&] { test::await(client.importHistory(u"bob"_s, {})); }, notLoaded);
    // The check comes before any traffic: a client without its document knows neither its cursor
    // nor its outbox.
    EXPECT_TRUE(api.sent.empty());
}

}  // namespace
}  // namespace tarvo
