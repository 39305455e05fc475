/*
 * Checks the HTTPS server that other tests talk to, using Qt's real network stack. A small
 * coroutine posts a body and gathers the outcome, and each test starts its own server and waits
 * for that coroutine. Covered are the record kept of each request, refusal of a client that lacks
 * the test authority, and scripted answers that take precedence over a route.
 */
#include "tests/support/fake_server.h"

#include <gtest/gtest.h>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "tests/support/async.h"

namespace tarvo::test {
namespace {

// A status of 0 means that no HTTP answer arrived, as after a failed TLS handshake; error then
// tells why.
struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

// The arguments are taken by value because a coroutine keeps its own copies across suspension,
// where references to temporaries would dangle. The manager is held by pointer and must outlive
// the task.
QCoro::Task<Answer> post(QNetworkAccessManager* manager, QUrl url, QByteArray body,
                         std::optional<QSslConfiguration> tls = std::nullopt) {
    QNetworkRequest request(url);
    if (tls) request.setSslConfiguration(*tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("X-Probe", "one");
    // The reply belongs to this coroutine and is read before it is destroyed at the end, so the
    // answer holds no reference to it.
    std::unique_ptr<QNetworkReply> reply(manager->post(request, body));
    co_await reply.get();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.body = reply->readAll();
    co_return answer;
}

// Qt's default TLS settings must accept the fake server: only the test CA,
// added by the test main, makes that possible.
TEST(FakeServerTest, AnswersOverTlsAndRecordsTheRequestAsSent) {
    FakeTarvoServer server;
    server.route("POST", "/api/v1/echo", [](const FakeRequest& request) {
        auto body = request.jsonBody();
        return FakeResponse::json(nlohmann::ordered_json{{"seen", body["b"]}});
    });
    QNetworkAccessManager manager;
    // The key order is deliberately not alphabetical, so the body comparison below would notice a
    // server that records a parsed and rewritten copy.
    const QByteArray sent = R"({"z":1,"b":"x","a":[true]})";
    const Answer answer =
        await(post(&manager, QUrl(server.origin() + QStringLiteral("/api/v1/echo?q=a%20b&r=1")), sent));

    EXPECT_EQ(answer.error, QNetworkReply::NoError);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, QByteArrayLiteral(R"({"seen":"x"})"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& recorded = requests.front();
    EXPECT_EQ(recorded.method, "POST");
    // The target keeps the escapes as sent, whereas the query lookup below decodes %20 to a space.
    EXPECT_EQ(recorded.target, "/api/v1/echo?q=a%20b&r=1");
    EXPECT_EQ(recorded.path, "/api/v1/echo");
    EXPECT_EQ(recorded.query("q"), "a b");
    // The header was sent as X-Probe, so this lookup also shows that case does not matter.
    EXPECT_EQ(recorded.header("x-probe"), "one");
    EXPECT_EQ(recorded.header("Content-Type"), "application/json");
    EXPECT_EQ(recorded.body, sent.toStdString());
}

TEST(FakeServerTest, IsRefusedWithoutTheTestCertificateAuthority) {
    FakeTarvoServer server;
    QSslConfiguration systemOnly = QSslConfiguration::defaultConfiguration();
    // This replaces the whole list, which removes the test authority from this configuration while
    // the default one keeps it.
    systemOnly.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QNetworkAccessManager manager;
    const Answer answer =
        await(post(&manager, QUrl(server.origin() + QStringLiteral("/api/v1/echo")), "{}", systemOnly));
    EXPECT_EQ(answer.error, QNetworkReply::SslHandshakeFailedError);
    // The handshake fails before any HTTP data is exchanged, so there is nothing to record.
    EXPECT_TRUE(server.requests().empty());
}

TEST(FakeServerTest, ScriptedAnswerReplacesTheRouteForTheGivenCount) {
    FakeTarvoServer server;
    server.route("POST", "/api/v1/echo", [](const FakeRequest&) { return FakeResponse::json({{"ok", true}}); });
    // Without a count the scripted answer serves one request; the second post below reaches the
    // route again.
    server.script("POST", "/api/v1/echo", FakeResponse::error(503, "busy"));
    QNetworkAccessManager manager;
    const QUrl url(server.origin() + QStringLiteral("/api/v1/echo"));

    const Answer first = await(post(&manager, url, "{}"));
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(first.body, QByteArrayLiteral(R"({"error":"busy"})"));
    const Answer second = await(post(&manager, url, "{}"));
    EXPECT_EQ(second.status, 200);
    const Answer unknown = await(post(&manager, QUrl(server.origin() + QStringLiteral("/api/v1/nothing")), "{}"));
    EXPECT_EQ(unknown.status, 404);
    // Scripted and unrouted requests are recorded as well: 503, 200 and 404 make three.
    EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace tarvo::test
