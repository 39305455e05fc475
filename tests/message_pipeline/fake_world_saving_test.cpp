/*
 * Checks that a server's state survives being saved and loaded, first within one process and then
 * through the development server program. The first test fills a server through its endpoints,
 * saves it, starts a second one from the result and compares what both users see on each. The
 * second test runs the program repeatedly on one folder, reading its address and certificate path
 * from its standard output. It expects the address, certificate and data to persist, and a run
 * that competes for the same port to fail.
 */
#include <gtest/gtest.h>
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/message_pipeline/json_client.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_incoming_results.h"
#include "tests/support/fake_server.h"
#include "tests/support/source_root.h"

namespace tarvo::test {
namespace {

using nlohmann::ordered_json;

const std::string kChat(32, 'a');
const std::string kCommunity(32, 'b');
const std::string kBot(32, 'c');
const std::string kFile(32, 'f');
const std::string kDevice(32, 'd');
const std::string kPassword = "correct horse battery";

// Builds a 32-character id by padding the decimal digits with zeros on the left: 500 becomes 29
// zeros and "500". Decimal digits are also hex digits, so the result is a valid hex text. n must
// not be negative, as a minus sign would end up inside the id.
std::string hexId(int n) {
    const std::string digits = std::to_string(n);
    return std::string(32 - digits.size(), '0') + digits;
}

// Builds a message request in the shared chat. Callers must pass a fresh n for each new message,
// because it becomes the client message id.
ordered_json message(const std::string& sender, const std::string& recipient, int n) {
    ordered_json body = {{"chat_id", kChat}};
    body["sender_id"] = sender;
    body["recipient_id"] = recipient;
    body["client_message_id"] = hexId(n);
    body["content"] = {
        {"version", 1}, {"content_type", "text/plain"}, {"body", "aGk="}, {"transforms", ordered_json::array()}};
    return body;
}

// The check is not fatal: a failed step is reported with its label and the answer's body, and the
// caller carries on.
void expectOk(const JsonAnswer& answer, const char* what) {
    EXPECT_EQ(answer.status, 200) << what << ": " << answer.body.dump();
}

std::string registered(const JsonClient& http, const std::string& user) {
    const JsonAnswer answer = http.post("/api/v1/auth/register", {{"username", user}, {"password", kPassword}});
    expectOk(answer, "register");
    // Falls back to an empty token when the answer has none, so a failed registration also shows
    // up in the later calls that use the token.
    return answer.body.value("token", std::string());
}

struct Tokens {
    std::string alice;
    std::string bob;
};

// Fills every part of a world through the endpoints, as two users of the program would.
Tokens fill(FakeTarvoServer& server) {
    // The server's settings are changed under its lock and before the first request, so the
    // requests below already run with them.
    server.withLock([&] {
        server.directory().groupBotsForNew = true;
        server.incomingResults().setResult(hexId(500), {{"label", "spam"}});
    });
    const JsonClient http(server.origin());
    // Braced initialisation runs from left to right, so alice is registered before bob.
    const Tokens tokens{registered(http, "alice"), registered(http, "bob")};
    const std::string& alice = tokens.alice;
    const std::string& bob = tokens.bob;
    // 04 and 128 further digits are 65 bytes, the length of an uncompressed P-256 point. The text
    // has the right shape but is not a real key.
    expectOk(http.post("/api/v1/keys", {{"public_key", "04" + std::string(128, '1')}}, alice), "key");
    expectOk(http.post("/api/v1/chats", {{"id", kChat}, {"mode", "dh"}, {"peer_id", "bob"}, {"title", "Trail"}}, alice),
             "chat");
    expectOk(http.post("/api/v1/messages", message("alice", "bob", 1), alice), "message");
    expectOk(http.post("/api/v1/messages", message("bob", "alice", 2), bob), "answer");
    const QByteArray bytes("a file of the chat");
    // Size and digest are computed from the same bytes that are sent below as a chunk, so the
    // announced file and the uploaded one agree.
    const std::string digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    expectOk(
        http.post("/api/v1/attachments",
                  {{"id", kFile}, {"chat_id", kChat}, {"kind", "file"}, {"size", bytes.size()}, {"sha256", digest}},
                  alice),
        "upload");
    // The upload goes in three steps: announce the file, send its data as chunk 0, then complete
    // it. The later steps refer to the first by the file id.
    expectOk(http.post("/api/v1/attachments/chunk",
                       {{"id", kFile}, {"index", 0}, {"data", bytes.toBase64().toStdString()}}, alice),
             "piece");
    expectOk(http.post("/api/v1/attachments/complete", {{"id", kFile}}, alice), "complete");
    expectOk(http.post("/api/v1/communities/create",
                       {{"id", kCommunity}, {"type", "channel"}, {"title", "News"}, {"description", "Daily"}}, alice),
             "community");
    expectOk(http.post("/api/v1/communities/join", {{"id", kCommunity}}, bob), "join");
    expectOk(http.post("/api/v1/communities/mute", {{"id", kCommunity}, {"muted", true}}, bob), "mute");
    expectOk(http.post("/api/v1/bots", {{"id", kBot}, {"name", "Helper"}, {"url", "https://bots.example/hook"}}, alice),
             "bot");
    // The grant names both the bot and the community, so it has to come after the requests that
    // create them.
    expectOk(http.post("/api/v1/communities/bots/request",
                       {{"bot_id", kBot},
                        {"chat_id", kCommunity},
                        {"grant_id", hexId(3)},
                        {"previous_grant_id", ""},
                        {"reply", true}},
                       alice),
             "grant");
    expectOk(http.post("/api/v1/contacts", {{"peer_id", "bob"}, {"name", "Bob"}}, alice), "contact");
    expectOk(http.post("/api/v1/safety/block", {{"user_id", "alice"}}, bob), "block");
    expectOk(
        http.post("/api/v1/safety/reports",
                  {{"client_report_id", hexId(4)}, {"kind", "user"}, {"reason", "spam"}, {"user_id", "alice"}}, bob),
        "report");
    expectOk(http.post("/api/v1/devices/heartbeat", {{"device_id", kDevice}}, alice), "heartbeat");
    expectOk(http.post("/api/v1/otp/reserve",
                       {{"chat_id", kChat},
                        {"pad_id", hexId(5)},
                        {"writer_id", hexId(6)},
                        {"client_message_id", hexId(7)},
                        {"rows", 4}},
                       alice),
             "pad row");
    // The call uses the same device id as the heartbeat and as the calls query in views, so that
    // the reading side asks about this device.
    expectOk(
        http.post("/api/v1/calls/start",
                  {{"id", hexId(8)}, {"chat_id", kChat}, {"signal", {{"sdp", "offer"}}}, {"device", kDevice}}, alice),
        "call");
    expectOk(http.post("/api/v1/chats/delete", {{"peer_id", "alice"}, {"chat_id", kChat}}, bob), "deletion");
    return tokens;
}

// What each user sees of the world, asked through every reading endpoint.
std::vector<ordered_json> views(const FakeTarvoServer& server, const Tokens& tokens) {
    const JsonClient http(server.origin());
    // The order matters to the test below, which picks out alice's /me answer by index 0 and her
    // messages by index 5.
    const std::vector<std::string> paths = {"/api/v1/me",
                                            "/api/v1/keys?user_id=alice",
                                            "/api/v1/chats",
                                            "/api/v1/chats/deletions",
                                            "/api/v1/contacts",
                                            "/api/v1/messages?after=0&chats=1&communities=1",
                                            "/api/v1/history?chat_id=" + kChat,
                                            "/api/v1/attachments?id=" + kFile,
                                            "/api/v1/attachments?id=" + kFile + "&index=0",
                                            "/api/v1/communities",
                                            "/api/v1/communities/info?id=" + kCommunity,
                                            "/api/v1/communities/bots?chat_id=" + kCommunity,
                                            "/api/v1/bots",
                                            "/api/v1/calls?device=" + kDevice,
                                            "/api/v1/safety/blocks"};
    std::vector<ordered_json> seen;
    for (const std::string& token : {tokens.alice, tokens.bob}) {
        for (const std::string& path : paths) {
            const JsonAnswer answer = http.get(path, token);
            // The status is stored next to the body and not asserted, so a refusal for one user is
            // compared between the servers like any other answer.
            seen.push_back({{"path", path}, {"status", answer.status}, {"body", answer.body}});
        }
    }
    // The pad status is read with a POST, so it cannot join the loop of GET paths. It becomes the
    // last entry: 2 users times 15 paths, plus 1, gives 31.
    const JsonAnswer pad =
        http.post("/api/v1/otp/status",
                  {{"chat_id", kChat}, {"pad_id", hexId(5)}, {"writer_id", hexId(6)}, {"rows", 4}}, tokens.alice);
    seen.push_back(pad.body);
    return seen;
}

TEST(FakeWorldSaving, AServerStartedFromASavedWorldServesItAsTheFirstDid) {
    FakeTarvoServer first;
    const Tokens tokens = fill(first);
    // The state is saved before any view is read. The later comparison with second.saveWorld()
    // therefore also requires that reading leaves the saved state unchanged.
    const ordered_json world = first.saveWorld();
    // The saved state is passed by pointer; world is declared earlier and so outlives the second
    // server.
    FakeTarvoServer second(FakeServerStart{0, &world});

    const std::vector<ordered_json> before = views(first, tokens);
    // The tokens were issued by the first server, so the second must recognise them from the saved
    // state alone.
    const std::vector<ordered_json> after = views(second, tokens);
    // Stops here when the lengths differ, as the loop below indexes both lists with one counter.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
    // Two equal lists could both consist of refusals. These two checks make sure the comparison
    // ran on real content.
    EXPECT_EQ(before[0].at("body").at("id"), "alice");
    EXPECT_EQ(before[5].at("body").at("messages").size(), 2u) << "the views must see the filled world";
    EXPECT_EQ(second.saveWorld(), world);
    // Neither a password nor a token is kept in clear.
    const std::string kept = world.dump();
    EXPECT_EQ(kept.find(kPassword), std::string::npos);
    EXPECT_EQ(kept.find(tokens.alice), std::string::npos);

    // The loaded world goes on where the first stopped: passwords, sequences, tokens.
    const JsonClient http(second.origin());
    EXPECT_EQ(http.post("/api/v1/auth/login", {{"username", "bob"}, {"password", kPassword}}).status, 200);
    EXPECT_EQ(http.post("/api/v1/auth/login", {{"username", "bob"}, {"password", "wrong horse battery"}}).status, 401);
    const JsonAnswer next = http.post("/api/v1/messages", message("alice", "bob", 9), tokens.alice);
    // Two messages were stored before saving, so the next one must get 3 rather than start again
    // at 1.
    EXPECT_EQ(next.body.at("message").at("sequence"), 3);
    const std::string carol = registered(http, "carol");
    // A new token must not repeat one issued before saving, or one user would be taken for
    // another.
    EXPECT_NE(carol, tokens.alice);
    EXPECT_NE(carol, tokens.bob);
    EXPECT_EQ(http.post("/api/v1/auth/register", {{"username", "alice"}, {"password", kPassword}}).error(),
              "username_taken");
}

// Returns an empty array when the file cannot be opened, so callers that depend on the content
// must check for that.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The development server as a program, run on a folder.
class DevServerRun {
public:
    // Starts the program and blocks until it has printed two lines, ends, or stays silent for 20
    // seconds. Failure is not thrown but shows as ready() being false, so callers must check that
    // before using the address or certificate path.
    explicit DevServerRun(const QString& folder) {
        m_process.start(devServerProgram(), {QStringLiteral("--data"), folder});
        if (!m_process.waitForStarted(10000)) return;
        // Buffered lines are tried before waiting, because one read may deliver both lines and a
        // further wait would then run into the timeout.
        while (m_lines.size() < 2 && (m_process.canReadLine() || m_process.waitForReadyRead(20000))) {
            while (m_process.canReadLine()) m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        }
    }
    ~DevServerRun() {
        // Covers tests that leave early through a failed assertion: the program is still asked to
        // end. After stop or finish has seen it end, nothing is left to do.
        if (m_process.state() != QProcess::NotRunning) stop();
    }

    // Exactly two lines are expected: the origin first, the path of the certificate file second.
    bool ready() const { return m_lines.size() == 2; }
    QString origin() const { return m_lines.value(0); }
    QString caPath() const { return m_lines.value(1); }
    // Stops it as scripts/run does; its exit code (-1 when it did not end).
    int stop() {
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) return -1;
        // The exit code has no meaning after a crash, so a crash is reported as -1 as well.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Waits for it to end by itself; its exit code (-1 when it did not).
    int finish() {
        if (!m_process.waitForFinished(20000)) return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Reading empties the buffer, so a second call returns just what was written since the first.
    QByteArray errors() { return m_process.readAllStandardError(); }
    JsonClient client() const {
        // Only the server's own authority, as the program run against it trusts.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Setting the list replaces Qt's default authorities. The file is read at each call, so
        // the program must have written it by the time it reports ready.
        tls.setCaCertificates(QSslCertificate::fromData(contentOf(caPath()), QSsl::Pem));
        return JsonClient(origin(), tls);
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

TEST(DevServer, KeepsItsWorldAuthorityAndPortInItsFolderBetweenRuns) {
    QTemporaryDir dir;
    // The test does not create this subfolder itself, so the first run also covers starting
    // without existing data.
    const QString folder = dir.filePath(QStringLiteral("server"));
    std::string token;
    QString origin;
    QByteArray ca;
    {
        DevServerRun run(folder);
        ASSERT_TRUE(run.ready()) << run.errors().toStdString();
        const JsonClient http = run.client();
        token = registered(http, "alice");
        registered(http, "bob");
        expectOk(
            http.post("/api/v1/chats", {{"id", kChat}, {"mode", "cloud"}, {"peer_id", "bob"}, {"title", ""}}, token),
            "chat");
        expectOk(http.post("/api/v1/messages", message("alice", "bob", 1), token), "message");
        origin = run.origin();
        ca = contentOf(run.caPath());
        // The first run has to end before the next one starts, since both use the same folder and
        // port. Exit code 0 shows that it ended in an orderly way when asked to.
        EXPECT_EQ(run.stop(), 0);
    }
    DevServerRun again(folder);
    ASSERT_TRUE(again.ready()) << again.errors().toStdString();
    // The origin includes the port, so equal origins mean that the port was kept.
    EXPECT_EQ(again.origin(), origin);
    EXPECT_EQ(contentOf(again.caPath()), ca);
    // contentOf gives an empty array for an unreadable file, so without this check two failed
    // reads would pass as the same certificate.
    EXPECT_FALSE(ca.isEmpty());
    const JsonClient http = again.client();
    // The token comes from the first run, so this needs both the account and its session to have
    // been stored.
    EXPECT_EQ(http.get("/api/v1/me", token).body.value("id", ""), "alice");
    EXPECT_EQ(http.get("/api/v1/history?chat_id=" + kChat, token).body.at("messages").size(), 1u);

    // A third run on the same folder cannot have the port, and says so.
    DevServerRun third(folder);
    // The second run is still alive and holds the port, so the third ends without printing its two
    // lines.
    EXPECT_FALSE(third.ready());
    EXPECT_NE(third.finish(), 0);
    EXPECT_TRUE(third.errors().contains("port")) << "no reason given";
    // The failed third start must not have disturbed the running server, which still ends
    // normally.
    EXPECT_EQ(again.stop(), 0);
}

}  // namespace
}  // namespace tarvo::test
