/*
 * Runs the transport's sign-in, key and attachment calls against a fake server and checks both
 * what comes back and what was sent. The tests await a call, or turn its failure into an Outcome,
 * then read the requests the server recorded. Several bodies are compared as raw text, so the
 * order of JSON keys counts as well as their values. Steps inside a test build on the server state
 * left by earlier ones, such as a registered name or a published key, and can't be reordered
 * freely.
 */
#include <gtest/gtest.h>
#include <QCryptographicHash>

#include "message_pipeline/encoding/encoding.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_attachments.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_keys.h"
#include "tests/support/fake_server.h"
#include "tests/tarvo_messenger/transport/api_test_support.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using Json = nlohmann::ordered_json;
using test::outcomeOf;

// The upload test spells this id out again in the start body it expects, so the two must change
// together.
const std::string kUploadChat = "fedcba9876543210fedcba9876543210";

struct CallsFixture : testing::Test {
    // Uploads go to alice's chat with bob.
    CallsFixture() {
        // Members are constructed before this body runs, so the server is ready although it is
        // declared further down. The chat is entered by user name; the tests create alice's
        // account later.
        server.withLock([this] { server.chats().addDirect(kUploadChat, "alice", "bob"); });
    }

    test::FakeTarvoServer server;

    // An empty token gives a transport that sends no Authorization header, as registration and
    // log-in need.
    std::unique_ptr<ApiTransport> transport(const std::string& token) {
        return std::make_unique<ApiTransport>(server.origin(), QString::fromStdString(token));
    }
};

TEST_F(CallsFixture, AuthenticateSendsTheTrimmedNameAndThePasswordAsTyped) {
    auto anonymous = transport("");
    // The name is wrapped in a space, a tab and the wide space U+3000, and all of them must go;
    // the password keeps its outer spaces. The last argument picks the route: true registers,
    // false logs in. Without a login kind the body has no login_kind key.
    const Json registered =
        test::await(anonymous->authenticate(u" \t alice\u3000"_s, u" pass word "_s, std::nullopt, true));
    const auto requests = server.requestsTo("/api/v1/auth/register");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"username":"alice","password":" pass word "})");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);

    test::await(anonymous->authenticate(u"alice"_s, u" pass word "_s, u"bot"_s, false));
    EXPECT_EQ(server.requestsTo("/api/v1/auth/login").at(0).body,
              R"({"username":"alice","password":" pass word ","login_kind":"bot"})");

    struct Case {
        const char* name;
        QString user;
        QString password;
        bool registering;
        test::Outcome expected;
    };
    // These rely on the registration above. The first password lacks the outer spaces of the
    // registered one, so it is refused, which shows that they count. bob has a chat but no
    // account, and gets the same answer as a wrong password.
    const Case refused[] = {
        {"wrong password", u"alice"_s, u"pass word"_s, false, {"api", 401, u"invalid_credentials"_s}},
        {"unknown user", u"bob"_s, u"x"_s, false, {"api", 401, u"invalid_credentials"_s}},
        {"name taken", u"alice"_s, u"other"_s, true, {"api", 409, u"username_taken"_s}},
    };
    for (const Case& c : refused) {
        const auto outcome = outcomeOf(anonymous->authenticate(c.user, c.password, std::nullopt, c.registering));
        EXPECT_EQ(outcome.kind, c.expected.kind) << c.name;
        EXPECT_EQ(outcome.status, c.expected.status) << c.name;
        EXPECT_EQ(outcome.code, c.expected.code) << c.name;
    }

    // The token from registration signs the account in until log-out.
    auto account = transport(registered["token"].get<std::string>());
    EXPECT_EQ(test::await(account->me()), (Json{{"kind", "user"}, {"id", "alice"}}));
    EXPECT_EQ(server.requestsTo("/api/v1/me").at(0).header("Authorization"),
              "Bearer " + registered["token"].get<std::string>());
    test::await(account->logout());
    EXPECT_EQ(server.requestsTo("/api/v1/auth/logout").at(0).body, "");
    // The same transport and token worked before the log-out, so the 401 comes from the server
    // having ended the session.
    EXPECT_EQ(outcomeOf(account->me()).status, 401);
}

// Follows one account's key through its states: none, published, rotation refused, rotation
// cancelled, rotated. The expected answers depend on this order.
TEST_F(CallsFixture, KeyCallsFollowTheServersRules) {
    const std::string alice = server.addSignedInUser("alice", "secret");
    auto client = transport(alice);
    // Both keys have 130 characters and differ in everything after the prefix, so a mix-up of old
    // and new shows in the comparisons.
    const QString first = u"04"_s + QString(128, u'a');
    const QString second = u"04"_s + QString(128, u'b');

    EXPECT_EQ(outcomeOf(client->publicKey(u"alice"_s)).status, 404);
    test::await(client->publishKey(first));
    // await() rethrows a failure, so this line also checks that publishing the same key twice is
    // accepted, while a different key gets the 409 below.
    test::await(client->publishKey(first));  // the held key again
    // The codes the key dialog tells apart.
    const test::Outcome another = outcomeOf(client->publishKey(second));
    EXPECT_EQ(another.status, 409);
    EXPECT_EQ(another.code, u"key_already_registered"_s);

    const Json key = test::await(client->publicKey(u"alice"_s));
    EXPECT_EQ(key["public_key"].get<std::string>(), first.toStdString());
    EXPECT_EQ(key["fingerprint"].get<std::string>(), test::FakeKeys::fingerprint(first.toStdString()));

    // A wrong password gives 403 here, not the 401 of a failed log-in, though the code is the
    // same. The first key stays in force, so the cancel that follows finds no applied rotation and
    // reports "cancelled".
    const test::Outcome wrongPassword = outcomeOf(client->rotateKey(first, second, u"wrong"_s));
    EXPECT_EQ(wrongPassword.status, 403);
    EXPECT_EQ(wrongPassword.code, u"invalid_credentials"_s);
    EXPECT_EQ(test::await(client->cancelKeyRotation(first, second))["state"].get<std::string>(), "cancelled");
    test::await(client->rotateKey(first, second, u"secret"_s));
    // The refused attempt was recorded under the same path, so back() is needed to pick the
    // successful one.
    EXPECT_EQ(server.requestsTo("/api/v1/keys/rotate").back().body, R"({"previous_key":")" + first.toStdString() +
                                                                        R"(","public_key":")" + second.toStdString() +
                                                                        R"(","password":"secret"})");
    // Cancelling after the rotation went through is not an error: the answer says "applied" and
    // names the key now in force, so a caller unsure of the outcome can learn it this way.
    const Json resolved = test::await(client->cancelKeyRotation(first, second));
    EXPECT_EQ(resolved, (Json{{"state", "applied"}, {"public_key", second.toStdString()}}));
}

TEST_F(CallsFixture, PublicKeyEncodesTheUserIdAsAFormComponent) {
    auto client = transport(server.addSignedInUser("alice"));
    // The result is dropped because just the request matters; outcomeOf() keeps a failed lookup
    // from ending the test.
    outcomeOf(client->publicKey(u"a b&c=d/\u00e9+"_s));
    const auto requests = server.requestsTo("/api/v1/keys");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v1/keys?user_id=a+b%26c%3Dd%2F%C3%A9%2B");
    EXPECT_EQ(requests[0].queryItems.size(), 1u);
}

// size and sha256 describe the raw bytes, not the longer base64 text in data. The id is fixed, so
// a test that uploads several attachments must replace it. Without a kind the key is left out
// entirely, not set to null.
Json uploadRecord(const QByteArray& bytes, std::optional<std::string> kind) {
    Json record;
    record["id"] = "0123456789abcdef0123456789abcdef";
    record["chat_id"] = kUploadChat;
    if (kind) record["kind"] = *kind;
    record["size"] = bytes.size();
    record["sha256"] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    record["data"] = toBase64(bytes).toStdString();
    return record;
}

TEST_F(CallsFixture, UploadsInPiecesOf49152BytesAndStopsWhenTheServerIsReady) {
    struct Case {
        qsizetype size;
        std::vector<qsizetype> pieces;
    };
    // An exact fit must not add an empty last piece, one byte more needs a second piece, and 3 *
    // 49152 + 7 = 147463 bytes need three full pieces and one of 7.
    const Case cases[] = {{49152, {49152}}, {49153, {49152, 1}}, {3 * 49152 + 7, {49152, 49152, 49152, 7}}};
    auto client = transport(server.addSignedInUser("alice"));
    for (const Case& c : cases) {
        server.clearRequests();
        QByteArray bytes(c.size, '\0');
        // Neighbouring bytes differ by 7 modulo 256, so the content covers all byte values,
        // including NUL and those above 127.
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + c.size);
        Json record = uploadRecord(bytes, "file");
        // The size padded to 32 digits makes an id of its own for each case, so no case meets an
        // attachment the server already holds.
        record["id"] = QByteArray::number(c.size).rightJustified(32, '0').toStdString();
        test::await(client->uploadAttachment(record));

        const auto start = server.requestsTo("/api/v1/attachments");
        ASSERT_EQ(start.size(), 1u);
        // The start request describes the attachment without its data. Its key order is the
        // transport's own: kind comes last here but third in the record.
        EXPECT_EQ(start[0].body, R"({"id":")" + record["id"].get<std::string>() +
                                     R"(","chat_id":"fedcba9876543210fedcba9876543210","size":)" +
                                     std::to_string(c.size) + R"(,"sha256":")" + record["sha256"].get<std::string>() +
                                     R"(","kind":"file"})");
        const auto chunks = server.requestsTo("/api/v1/attachments/chunk");
        ASSERT_EQ(chunks.size(), c.pieces.size()) << c.size;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const Json chunk = Json::parse(chunks[i].body);
            EXPECT_EQ(chunk["index"].get<std::int64_t>(), static_cast<std::int64_t>(i));
            EXPECT_EQ(fromBase64(QString::fromStdString(chunk["data"].get<std::string>())).size(), c.pieces[i]);
        }
        EXPECT_EQ(server.requestsTo("/api/v1/attachments/complete").size(), 1u);
        // The server's attachment table is read directly, so the lock is held. Comparing the
        // joined bytes checks the content, where the loop above checks just indexes and sizes.
        server.withLock(
            [&] { EXPECT_EQ(server.attachments().held().at(record["id"].get<std::string>()).received, bytes); });

        // The server holds it now: "ready" true, no pieces, no complete.
        server.clearRequests();
        test::await(client->uploadAttachment(record));
        EXPECT_EQ(server.requestsTo("/api/v1/attachments").size(), 1u);
        EXPECT_TRUE(server.requestsTo("/api/v1/attachments/chunk").empty());
        EXPECT_TRUE(server.requestsTo("/api/v1/attachments/complete").empty());
    }
}

TEST_F(CallsFixture, VoiceUploadWithoutKindAndAFailedPieceEndTheUpload) {
    auto client = transport(server.addSignedInUser("alice"));
    const Json voice = uploadRecord(QByteArray(100, 'v'), std::nullopt);
    // 100 bytes fit in one piece, so this failure hits the whole content. The upload must report
    // the server's code and stop without asking for completion.
    server.script("POST", "/api/v1/attachments/chunk", test::FakeResponse::error(500, "disk_full"));
    const auto outcome = outcomeOf(client->uploadAttachment(voice));
    EXPECT_EQ(outcome.code, u"disk_full"_s);
    EXPECT_EQ(server.requestsTo("/api/v1/attachments").at(0).body.find("kind"), std::string::npos);
    EXPECT_TRUE(server.requestsTo("/api/v1/attachments/complete").empty());

    test::await(client->uploadAttachment(voice));  // the next flush sends it whole again
    // The retry uses the same record and id, and the server ends up with one attachment.
    server.withLock([&] { EXPECT_EQ(server.attachments().held().size(), 1u); });
}

}  // namespace
}  // namespace tarvo
