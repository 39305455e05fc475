/*
 * Runs a fake server and checks over HTTP that chats, communities, calls, attachments and history
 * agree on who may do what. The helpers build request bodies from small numbers, the fixture signs
 * in three users, and each test posts as one user and reads back as another. State lives in the
 * server and builds up within a test, so the order of requests matters: a chat or community must
 * exist before messages go to it, and the messages' positions are what the paging and deletion
 * checks count on. Each test gets its own fixture, so nothing carries over between them.
 */
#include <gtest/gtest.h>
#include <QByteArray>
#include <QCryptographicHash>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/message_pipeline/json_client.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_server.h"

namespace tarvo::test {
namespace {

using nlohmann::ordered_json;

// Parentheses matter here: they pick the count-and-character constructor and give 32 letters,
// while braces would give a two-character string.
const std::string kChat(32, 'a');
const std::string kDevice(32, 'd');

// Pads n with zeros on the left to 32 characters, so 7 becomes 31 zeros and a 7. Different numbers
// give different ids, and the digits are decimal, which are valid hex too. n must not be negative,
// or a minus sign would end up inside the id.
std::string hexId(int n) {
    const std::string digits = std::to_string(n);
    return std::string(32 - digits.size(), '0') + digits;
}

ordered_json textContent() {
    // ordered_json::array() makes the empty list explicit, so the field is sent as [] and not as
    // null or an object.
    return {{"version", 1}, {"content_type", "text/plain"}, {"body", "aGk="}, {"transforms", ordered_json::array()}};
}

// The recipient is a user id for a direct chat or "community:" plus the id for a community. Tests
// give each message in a chat its own n, which later identifies it in the history.
ordered_json message(const std::string& chatId, const std::string& sender, const std::string& recipient, int n) {
    return {{"chat_id", chatId},
            {"sender_id", sender},
            {"recipient_id", recipient},
            {"client_message_id", hexId(n)},
            {"content", textContent()}};
}

// Collects one text field from each message in page order, so a comparison checks the order as
// well as the content. Despite the name, key can be any text field. A missing field throws and
// fails the test.
std::vector<std::string> bodies(const ordered_json& page, const char* key) {
    std::vector<std::string> ids;
    for (const ordered_json& record : page.at("messages")) ids.push_back(record.at(key).get<std::string>());
    return ids;
}

// alice, bob and carol on one fake server, each with a token.
struct FakeWorld : ::testing::Test {
    // The server must stay the first member: members are built in declaration order, and both the
    // client's origin and the tokens below come from it.
    FakeTarvoServer server;
    JsonClient http{server.origin()};
    std::string alice = server.addSignedInUser("alice");
    std::string bob = server.addSignedInUser("bob");
    std::string carol = server.addSignedInUser("carol");
};

TEST_F(FakeWorld, AChatMadeThroughTheDirectoryTakesMessagesPagesInHistoryAndRingsACall) {
    const ordered_json chat = {{"id", kChat}, {"mode", "cloud"}, {"peer_id", "bob"}, {"title", "Trail"}};
    ASSERT_EQ(http.post("/api/v1/chats", chat, alice).status, 200);

    const JsonAnswer sent = http.post("/api/v1/messages", message(kChat, "alice", "bob", 1), alice);
    ASSERT_EQ(sent.status, 200) << sent.body.dump();
    // The server's own id for alice's message, kept to recognise it in the history page further
    // down.
    const std::string id = sent.body.at("message").at("id").get<std::string>();
    ASSERT_EQ(http.post("/api/v1/messages", message(kChat, "bob", "alice", 2), bob).status, 200);

    // The peer lists the chat, syncs both messages and pages them in history.
    const JsonAnswer listed = http.get("/api/v1/chats", bob);
    // ASSERT and not EXPECT, because the next lines index the first element.
    ASSERT_EQ(listed.body.at("chats").size(), 1u);
    EXPECT_EQ(listed.body.at("chats")[0].at("creator_id"), "alice");
    EXPECT_EQ(listed.body.at("chats")[0].at("title"), "Trail");
    // Starting after 0 returns both messages, oldest first.
    EXPECT_EQ(bodies(http.get("/api/v1/messages?after=0&chats=1", bob).body, "sender_id"),
              (std::vector<std::string>{"alice", "bob"}));
    // With limit=1 the page holds the newest message, bob's, and has_more reports that alice's
    // older one is left.
    const JsonAnswer history = http.get("/api/v1/history?chat_id=" + kChat + "&limit=1", bob);
    ASSERT_EQ(history.status, 200) << history.body.dump();
    EXPECT_EQ(bodies(history.body, "sender_id"), std::vector<std::string>{"bob"});
    EXPECT_EQ(history.body.at("has_more"), true);
    // before is exclusive: of messages 1 and 2, before=2 leaves the first, even though the limit
    // would allow five.
    EXPECT_EQ(bodies(http.get("/api/v1/history?chat_id=" + kChat + "&before=2&limit=5", bob).body, "id"),
              std::vector<std::string>{id});

    // And it is a chat to call in: alice rings bob in its mode.
    const ordered_json start = {
        {"id", hexId(9)}, {"chat_id", kChat}, {"signal", ordered_json::object()}, {"device", kDevice}};
    // The request names neither callee nor mode, so both values checked below have to come from
    // the chat itself.
    const JsonAnswer call = http.post("/api/v1/calls/start", start, alice);
    ASSERT_EQ(call.status, 200) << call.body.dump();
    EXPECT_EQ(call.body.at("call").at("callee"), "bob");
    EXPECT_EQ(call.body.at("call").at("mode"), "cloud");
    EXPECT_EQ(http.get("/api/v1/calls?device=" + kDevice, bob).body.at("calls").size(), 1u);
}

TEST_F(FakeWorld, ACommunityTakesItsMembersMessagesAndDeletingItEndsThem) {
    const ordered_json created = {{"id", kChat}, {"type", "group"}, {"title", "Garden"}, {"description", ""}};
    ASSERT_EQ(http.post("/api/v1/communities/create", created, alice).status, 200);
    const std::string address = "community:" + kChat;
    // bob is refused before he joins. The page read below then holds one message, which also shows
    // that this one was not stored.
    EXPECT_EQ(http.post("/api/v1/messages", message(kChat, "bob", address, 1), bob).error(), "not_member");

    ASSERT_EQ(http.post("/api/v1/communities/join", {{"id", kChat}}, bob).status, 200);
    ASSERT_EQ(http.post("/api/v1/messages", message(kChat, "bob", address, 2), bob).status, 200);
    // alice created the community and never joined it separately, yet she receives bob's message.
    const JsonAnswer page = http.get("/api/v1/messages?after=0&communities=1", alice);
    ASSERT_EQ(page.body.at("messages").size(), 1u);
    EXPECT_EQ(page.body.at("messages")[0].at("chat_type"), "group");
    EXPECT_EQ(bodies(http.get("/api/v1/history?chat_id=" + kChat, alice).body, "sender_id"),
              std::vector<std::string>{"bob"});

    ASSERT_EQ(http.post("/api/v1/communities/delete", {{"id", kChat}}, alice).status, 200);
    // 410 and not "not_member": bob was still a member when the community was deleted. Its creator
    // gets the same status for the history.
    EXPECT_EQ(http.post("/api/v1/messages", message(kChat, "bob", address, 3), bob).status, 410);
    EXPECT_EQ(http.get("/api/v1/history?chat_id=" + kChat, alice).status, 410);
}

// One rule of membership, whatever the endpoint asks it, each in its own words.
TEST_F(FakeWorld, ANonMemberIsRefusedEverywhere) {
    ASSERT_EQ(
        http.post("/api/v1/chats", {{"id", kChat}, {"mode", "dh"}, {"peer_id", "bob"}, {"title", ""}}, alice).status,
        200);
    const QByteArray bytes("sealed file");
    // The digest is sent as lower-case hex of the whole file's SHA-256.
    const std::string digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    const std::string file = hexId(7);
    // An upload takes three requests in this order: announce the size and digest, send the chunks,
    // then complete. These 11 bytes fit in one chunk, index 0.
    ASSERT_EQ(http.post("/api/v1/attachments",
                        {{"id", file}, {"chat_id", kChat}, {"size", bytes.size()}, {"sha256", digest}}, alice)
                  .status,
              200);
    ASSERT_EQ(http.post("/api/v1/attachments/chunk",
                        {{"id", file}, {"index", 0}, {"data", bytes.toBase64().toStdString()}}, alice)
                  .status,
              200);
    ASSERT_EQ(http.post("/api/v1/attachments/complete", {{"id", file}}, alice).status, 200);
    // bob, a member, reads it, and learns it is sealed as the chat is.
    EXPECT_EQ(http.get("/api/v1/attachments?id=" + file, bob).body.value("encrypted", false), true);

    // The request is stored as a function so that it runs inside the loop, under the trace that
    // names its case.
    struct Case {
        const char* name;
        std::function<JsonAnswer()> request;
        int status;
        const char* code;
    };
    // carol is signed in but belongs to no chat. Four of the requests answer 403, while download
    // and deletion answer 404, as if the file or chat did not exist.
    const std::vector<Case> cases = {
        {"message", [&] { return http.post("/api/v1/messages", message(kChat, "carol", "bob", 4), carol); }, 403,
         "not_member"},
        {"history", [&] { return http.get("/api/v1/history?chat_id=" + kChat, carol); }, 403, "not_member"},
        {"call",
         [&] {
             return http.post(
                 "/api/v1/calls/start",
                 {{"id", hexId(8)}, {"chat_id", kChat}, {"signal", ordered_json::object()}, {"device", kDevice}},
                 carol);
         },
         403, "not_member"},
        {"upload",
         [&] {
             // A new id, so the refusal cannot come from a clash with the file uploaded above.
             return http.post("/api/v1/attachments",
                              {{"id", hexId(9)}, {"chat_id", kChat}, {"size", 1}, {"sha256", digest}}, carol);
         },
         403, "not_member"},
        {"download", [&] { return http.get("/api/v1/attachments?id=" + file, carol); }, 404, "attachment_not_found"},
        {"deletion",
         [&] {
             return http.post("/api/v1/chats/delete", {{"peer_id", "bob"}, {"chat_id", kChat}}, carol);
         },
         404, "chat_not_found"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure in this pass. The checks are EXPECTs, so one wrong
        // answer does not hide the rest.
        SCOPED_TRACE(c.name);
        const JsonAnswer answer = c.request();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.error(), c.code);
    }
    // None of the refused requests gave carol a chat.
    EXPECT_TRUE(http.get("/api/v1/chats", carol).body.at("chats").empty());
}

TEST_F(FakeWorld, ADeletionHidesTheHistoryUpToItsNewestMessageFromItsAuthorOnly) {
    // Sets up the chat directly in the server's state, under its lock, instead of through the
    // endpoint.
    server.withLock([&] { server.chats().addDirect(kChat, "alice", "bob"); });
    for (int n = 1; n <= 3; ++n) http.post("/api/v1/messages", message(kChat, "bob", "alice", n), bob);
    const JsonAnswer deleted = http.post("/api/v1/chats/delete", {{"peer_id", "bob"}, {"chat_id", kChat}}, alice);
    // The newest of the three messages has number 3, so the deletion covers 1 to 3, and message 4,
    // sent afterwards, stays visible to alice.
    EXPECT_EQ(deleted.body.at("through"), 3);
    http.post("/api/v1/messages", message(kChat, "bob", "alice", 4), bob);

    EXPECT_EQ(bodies(http.get("/api/v1/history?chat_id=" + kChat, alice).body, "client_message_id"),
              std::vector<std::string>{hexId(4)});
    // bob did not delete anything and still sees all four.
    EXPECT_EQ(http.get("/api/v1/history?chat_id=" + kChat, bob).body.at("messages").size(), 4u);
}

TEST_F(FakeWorld, AnUnknownRequestAnswersNotFoundAndSaysSoOnStandardError) {
    ::testing::internal::CaptureStderr();
    const JsonAnswer answer = http.get("/api/v1/nowhere?x=1", alice);
    // Capture ends after the answer has arrived, by which time the server must have written its
    // line.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 404);
    // The inner parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(answer.body, (ordered_json{{"error", "not_found"}}));
    // The path is reported without its query. A search is used, so other output around the line
    // does no harm.
    EXPECT_NE(said.find("fake server: no route for GET /api/v1/nowhere\n"), std::string::npos) << said;
}

}  // namespace
}  // namespace tarvo::test
