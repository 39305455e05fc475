/*
 * Uploads attachments as one user and reads them back as others, to pin who may download what, in
 * which pieces, and with which status and error code. The fixture sets up three users and one dh
 * chat between alice and bob, which leaves carol as the outsider. Each test gets a transport per
 * user from a freshly issued token, uploads through it, and then reads the record (no index in the
 * query) or single pieces (with an index). Server state is touched directly only inside withLock.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_attachments.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/tarvo_messenger/transport/api_test_support.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

const std::string kDhChat = "0123456789abcdef0123456789abcdef";

// A test of the fake server alone: its download rules, which the product's
// download tests rely on, seen through the real transport.
struct FakeServerDownloadTest : ::testing::Test {
    FakeServerDownloadTest() {
        server.withLock([this] {
            for (const char* user : {"alice", "bob", "carol"}) accounts.addUser(user, "pw");
            server.chats().addDirect(kDhChat, "alice", "bob", "dh");
        });
    }

    // Skips the sign-in request by issuing the token straight from the account model. Only that
    // step runs under the lock; the token is copied out, and the transport is built after the lock
    // is released.
    std::unique_ptr<ApiTransport> as(const std::string& user) {
        std::string token;
        server.withLock([&] { token = accounts.issueToken(user, std::nullopt); });
        return std::make_unique<ApiTransport>(server.origin(), QString::fromStdString(token));
    }

    // Builds the upload from the bytes themselves, so size, hash and data agree. A null kind
    // leaves the key out altogether instead of sending an empty value, which the direct attachment
    // test depends on.
    static ordered_json record(const std::string& id, const std::string& chatId, const QByteArray& bytes,
                               const char* kind) {
        ordered_json upload = {{"id", id}, {"chat_id", chatId}};
        if (kind != nullptr) upload["kind"] = kind;
        upload["size"] = bytes.size();
        upload["sha256"] = toStd(toHex(crypto::sha256(bytes)));
        upload["data"] = toStd(toBase64(bytes));
        return upload;
    }

    static test::Outcome get(ApiTransport& transport, const std::string& query) {
        return test::outcomeOf(transport.request(u"GET"_s, u"/api/v1/attachments?"_s + fromStd(query), std::nullopt));
    }

    // The server must stay first: members are initialised in declaration order, and the three
    // references below are taken from it.
    test::FakeTarvoServer server;
    test::FakeAccounts& accounts = server.accounts();
    test::FakeAttachments& attachments = server.attachments();
    test::FakeMessageService& messages = server.messages();
};

TEST_F(FakeServerDownloadTest, ChatMembersDownloadInPieces) {
    QByteArray bytes(100000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the piece length of 49152. Piece
    // 1 therefore starts at value 207 (49152 % 251) and not 0, so pieces joined in the wrong order
    // would not equal the original.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    const std::string id(32, 'a');
    auto alice = as("alice");
    test::await(alice->uploadAttachment(record(id, kDhChat, bytes, "file")));

    auto bob = as("bob");
    const ordered_json info = test::await(bob->request(u"GET"_s, u"/api/v1/attachments?id="_s + fromStd(id), {}));
    // Comparing the dumped text pins the order of the keys as well as their values. The encrypted
    // flag is not part of the upload, yet the record for this dh chat reports true.
    EXPECT_EQ(dumpJson(info), R"({"id":")" + id + R"(","chat_id":")" + kDhChat + R"(","kind":"file","size":100000,)" +
                                  R"("sha256":")" + toStd(toHex(crypto::sha256(bytes))) + R"(","encrypted":true})");
    QByteArray joined;
    // 100000 bytes make two pieces of 49152 and a last one of 1696, so the valid indices are 0 to
    // 2 and index 3 is the first to give chunk_not_found below.
    for (int index = 0; index < 3; ++index) {
        const ordered_json piece = test::await(bob->request(
            u"GET"_s, u"/api/v1/attachments?id="_s + fromStd(id) + u"&index="_s + QString::number(index), {}));
        EXPECT_EQ(piece.at("index").get<int>(), index);
        joined += fromBase64(fromStd(piece.at("data").get<std::string>()));
    }
    EXPECT_EQ(joined, bytes);

    struct Case {
        const char* user;
        std::string query;
        int status;
        QString code;
    };
    // A malformed index or id gives 400, and an upper-case id counts as malformed. Carol gets the
    // same 404 and code for an existing attachment as bob gets for an unknown id, so the answer
    // does not tell her that it exists.
    const Case cases[] = {
        {"bob", "id=" + id + "&index=3", 404, u"chunk_not_found"_s},
        {"bob", "id=" + id + "&index=-1", 400, u"invalid_index"_s},
        {"bob", "id=" + id + "&index=x", 400, u"invalid_index"_s},
        {"bob", "id=" + std::string(32, 'A'), 400, u"invalid_attachment_id"_s},
        {"bob", "index=0", 400, u"invalid_attachment_id"_s},
        {"bob", "id=" + std::string(32, 'b'), 404, u"attachment_not_found"_s},
        {"carol", "id=" + id, 404, u"attachment_not_found"_s},
        {"carol", "id=" + id + "&index=0", 404, u"attachment_not_found"_s},
    };
    for (const Case& c : cases) {
        auto transport = as(c.user);
        const test::Outcome outcome = get(*transport, c.query);
        EXPECT_EQ(outcome.status, c.status) << c.user << ' ' << c.query;
        EXPECT_EQ(outcome.code, c.code) << c.user << ' ' << c.query;
    }
}

TEST_F(FakeServerDownloadTest, DirectAttachmentOpensToItsRecipientOnceSentAndNotBeforeComplete) {
    const std::string id(32, 'c');
    const QByteArray voice(70, 'v');
    auto alice = as("alice");
    // An empty chat_id ties the attachment to no chat, so until a message refers to it bob has no
    // claim to it and gets 404.
    test::await(alice->uploadAttachment(record(id, "", voice, nullptr)));
    auto bob = as("bob");
    EXPECT_EQ(get(*bob, "id=" + id).status, 404);

    // The message naming both the attachment and bob as recipient is what opens the download to
    // him. Carol, who is not named in it, still gets 404 afterwards.
    server.withLock([&] {
        messages.send("alice", {{"sender_id", "alice"},
                                {"recipient_id", "bob"},
                                {"client_message_id", std::string(32, 'd')},
                                {"attachment_id", id},
                                {"content", ordered_json::object()}});
    });
    const ordered_json info = test::await(bob->request(u"GET"_s, u"/api/v1/attachments?id="_s + fromStd(id), {}));
    EXPECT_FALSE(info.contains("kind"));
    EXPECT_FALSE(info.at("encrypted").get<bool>());
    auto carol = as("carol");
    EXPECT_EQ(get(*carol, "id=" + id).status, 404);

    // An upload that has not been completed cannot be downloaded, not even by its owner.
    const std::string pending(32, 'e');
    // The scripted error answers the completing request, so the upload stops at its last step and
    // the attachment stays pending.
    server.script("POST", "/api/v1/attachments/complete", test::FakeResponse::error(500, "disk_full"));
    EXPECT_EQ(test::outcomeOf(alice->uploadAttachment(record(pending, kDhChat, voice, "file"))).code, u"disk_full"_s);
    EXPECT_EQ(get(*alice, "id=" + pending).code, u"attachment_not_found"_s);
}

}  // namespace
}  // namespace tarvo
