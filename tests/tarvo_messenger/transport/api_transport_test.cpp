/*
 * Checks the transport's generic request path with scripted answers: which headers and body go
 * out, how replies become JSON or exceptions, and how size, time and shutdown end a request. A
 * test usually scripts the probe path, awaits a request through outcomeOf() and compares kind,
 * status and code. The last tests cover what is refused before anything is sent: paths outside the
 * API and an origin that isn't HTTPS.
 */
#include "tarvo_messenger/transport/api_transport.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>

#include "tarvo_messenger/server_identity.h"
#include "tests/support/fake_server.h"
#include "tests/tarvo_messenger/transport/api_test_support.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::FakeResponse;
using test::outcomeOf;

// Any path under /api/v1/ would do, since the answers are scripted; it must pass the transport's
// own path check.
const QString kProbe = u"/api/v1/probe"_s;

struct TransportFixture : testing::Test {
    test::FakeTarvoServer server;

    std::unique_ptr<ApiTransport> transport(const QString& token = u"t0k"_s, ReplyLimits limits = {}) {
        return std::make_unique<ApiTransport>(server.origin(), token, limits);
    }
    // The script is tied to a method as well as the path, so a test that sends something other
    // than GET must pass its method here.
    void answerProbe(FakeResponse response, const std::string& method = "GET") {
        server.script(method, kProbe.toStdString(), std::move(response));
    }
};

TEST_F(TransportFixture, SendsBearerAndJsonHeadersOnlyWhenNeeded) {
    struct Case {
        const char* name;
        QString token;
        QString method;
        std::optional<Json> body;
        std::optional<std::string> authorization;
        std::optional<std::string> contentType;
        std::string sentBody;
    };
    // Content-Type follows the body, not the method: a POST without a body has none. In the last
    // case z stays ahead of a because ordered_json keeps insertion order, and the non-ASCII letter
    // goes out as raw UTF-8, not as an escape.
    const Case cases[] = {
        {"GET without token", u""_s, u"GET"_s, std::nullopt, std::nullopt, std::nullopt, ""},
        {"GET with token", u"t0k"_s, u"GET"_s, std::nullopt, "Bearer t0k", std::nullopt, ""},
        {"POST without body", u"t0k"_s, u"POST"_s, std::nullopt, "Bearer t0k", std::nullopt, ""},
        {"POST with body", u""_s, u"POST"_s, Json{{"z", 1}, {"a", "\u00e4"}}, std::nullopt, "application/json",
         "{\"z\":1,\"a\":\"\u00e4\"}"},
    };
    for (const Case& c : cases) {
        // The log is emptied per case so that the count of one below covers this request alone.
        server.clearRequests();
        answerProbe(FakeResponse::json({{"ok", true}}), c.method.toStdString());
        // The temporary transport lives until the end of the full expression, so it is still there
        // while await() runs.
        const Json answer = test::await(transport(c.token)->request(c.method, kProbe, c.body));
        EXPECT_EQ(answer, (Json{{"ok", true}})) << c.name;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].method, c.method.toStdString()) << c.name;
        EXPECT_EQ(requests[0].header("Authorization"), c.authorization) << c.name;
        EXPECT_EQ(requests[0].header("Content-Type"), c.contentType) << c.name;
        EXPECT_EQ(requests[0].body, c.sentBody) << c.name;
        EXPECT_EQ(requests[0].header("Cookie"), std::nullopt) << c.name;
    }
}

TEST_F(TransportFixture, MapsAnswersToResultsAndFailures) {
    struct Case {
        const char* name;
        FakeResponse response;
        test::Outcome expected;
    };
    FakeResponse redirect = FakeResponse::error(302, "moved");
    // The target is on the same server, so a followed redirect would appear in its log; the check
    // after the loop relies on that.
    redirect.headers.emplace_back("Location", server.origin().toStdString() + "/api/v1/elsewhere");
    // A failure status always gives "api" in these cases, with the body's error string as code if
    // the body is a valid object holding one, else request_failed. A success status gives "format"
    // for text that doesn't parse and "type" for JSON that isn't an object. The strings with a NUL
    // need explicit lengths, 10 and 14, or they would end at the NUL. That byte spoils the whole
    // body: the 409 yields request_failed, not "x".
    const Case cases[] = {
        {"redirect not followed", redirect, {"api", 302, u"moved"_s}},
        {"error code not a string", FakeResponse::raw(500, R"({"error":5})"), {"api", 500, u"request_failed"_s}},
        {"empty failure body", FakeResponse::raw(500, ""), {"api", 500, u"request_failed"_s}},
        {"HTML failure body",
         FakeResponse::raw(502, "<html>bad</html>", "text/html"),
         {"api", 502, u"request_failed"_s}},
        {"failure body an array", FakeResponse::raw(400, R"(["error"])"), {"api", 400, u"request_failed"_s}},
        {"server's code", FakeResponse::error(409, "username_taken"), {"api", 409, u"username_taken"_s}},
        {"empty success body", FakeResponse::raw(200, ""), {"format", 0, u"Invalid JSON"_s}},
        {"HTML success body", FakeResponse::raw(200, "<html></html>", "text/html"), {"format", 0, u"Invalid JSON"_s}},
        {"invalid UTF-8", FakeResponse::raw(200, "{\"a\":\"\xff\"}"), {"format", 0, u"Invalid JSON"_s}},
        {"NUL after the object",
         FakeResponse::raw(200, std::string("{}\0{\"a\":1}", 10)),
         {"format", 0, u"Invalid JSON"_s}},
        {"failure body with a NUL",
         FakeResponse::raw(409, std::string("{\"error\":\"x\"}\0", 14)),
         {"api", 409, u"request_failed"_s}},
        {"array success body", FakeResponse::raw(200, "[1,2]"), {"type", 0, u"Expected a JSON object"_s}},
        {"string success body", FakeResponse::raw(201, "\"x\""), {"type", 0, u"Expected a JSON object"_s}},
        {"object on 204-299", FakeResponse::raw(299, "{}"), {"ok"}},
    };
    auto client = transport();
    for (const Case& c : cases) {
        answerProbe(c.response);
        const test::Outcome outcome = outcomeOf(client->request(u"GET"_s, kProbe, std::nullopt));
        EXPECT_EQ(outcome.kind, c.expected.kind) << c.name;
        EXPECT_EQ(outcome.status, c.expected.status) << c.name;
        EXPECT_EQ(outcome.code, c.expected.code) << c.name;
    }
    EXPECT_TRUE(server.requestsTo("/api/v1/elsewhere").empty());
}

TEST_F(TransportFixture, CapsTheAnswerAtTwelveMebibytes) {
    constexpr std::size_t kCap = 12582912;
    const std::string head = R"({"p":")";
    const std::string tail = R"("})";
    // The wrapper takes 6 + 2 bytes, so 12582904 letters bring the body to exactly 12 * 1024 *
    // 1024 = 12582912 bytes. The limit is on the whole body, not on the value inside.
    const std::string exact = head + std::string(kCap - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), kCap);
    auto client = transport();

    answerProbe(FakeResponse::raw(200, exact));
    const Json answer = test::await(client->request(u"GET"_s, kProbe, std::nullopt));
    EXPECT_EQ(answer["p"].get<std::string>().size(), kCap - head.size() - tail.size());

    // One letter more makes 12582913 bytes. The JSON is still valid and the status 200, so the
    // size alone causes the failure.
    answerProbe(FakeResponse::raw(200, head + std::string(kCap - head.size() - tail.size() + 1, 'x') + tail));
    const test::Outcome tooLarge = outcomeOf(client->request(u"GET"_s, kProbe, std::nullopt));
    EXPECT_EQ(tooLarge.kind, "format");
    EXPECT_EQ(tooLarge.code, u"Response too large"_s);
}

TEST_F(TransportFixture, TimesOutWaitingForTheHeadAndBetweenBodyPieces) {
    // Both limits are well below the 5 s delays used next, which keeps the test short and leaves a
    // wide margin for slow machines.
    auto client = transport(u"t0k"_s, ReplyLimits{.headTimeout = 1000ms, .pieceTimeout = 1000ms});

    FakeResponse lateHead = FakeResponse::json({{"ok", true}});
    lateHead.delayBeforeHead = 5s;
    answerProbe(lateHead);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(outcomeOf(client->request(u"GET"_s, kProbe, std::nullopt)).kind, "timeout");
    // The answer would come after 5 s, so ending before 4 s shows that the limit stopped the wait.
    EXPECT_LT(clock.elapsed(), 4000);

    FakeResponse stall = FakeResponse::json({{"ok", true}, {"pad", std::string(64, 'x')}});
    // The head and 10 bytes of the body arrive first, so the head limit is already met and the
    // wait between pieces is what runs out.
    stall.stallAfterBytes = 10;
    stall.stallFor = 5s;
    answerProbe(stall);
    clock.restart();
    EXPECT_EQ(outcomeOf(client->request(u"GET"_s, kProbe, std::nullopt)).kind, "timeout");
    EXPECT_LT(clock.elapsed(), 4000);

    // Each wait stays under the limit though the whole takes longer: no time-out.
    FakeResponse slow = stall;
    // 600 ms before the head and 600 ms inside the body add up to 1200 ms, above either limit of
    // 1000 ms. A single limit over the whole request would fail here.
    slow.delayBeforeHead = 600ms;
    slow.stallFor = 600ms;
    answerProbe(slow);
    EXPECT_EQ(outcomeOf(client->request(u"GET"_s, kProbe, std::nullopt)).kind, "ok");
}

TEST_F(TransportFixture, NetworkFailuresAndCloseAreNetworkErrors) {
    // Nothing is expected to listen on port 1, so the connection itself fails and no HTTP status
    // exists to report.
    EXPECT_EQ(outcomeOf(ApiTransport(u"https://127.0.0.1:1"_s, u""_s).request(u"GET"_s, kProbe, std::nullopt)).kind,
              "network");

    auto client = transport();
    FakeResponse late = FakeResponse::json({{"ok", true}});
    late.delayBeforeHead = 5s;
    answerProbe(late);
    // A QCoro task starts running when it is called, so the request is already under way before
    // anything awaits it.
    QCoro::Task<Json> inFlight = client->request(u"GET"_s, kProbe, std::nullopt);
    // Runs the event loop long enough for the request to go out, yet far less than the 5 s until
    // the answer, so close() meets a waiting request.
    test::await(test::sleepFor(100ms));
    client->close();
    EXPECT_EQ(outcomeOf(std::move(inFlight)).kind, "network");
    // Closing is final: a request made afterwards fails in the same way instead of opening a new
    // connection.
    EXPECT_EQ(outcomeOf(client->request(u"GET"_s, kProbe, std::nullopt)).kind, "network");

    // A transport destroyed under a waiting request ends it the same way.
    auto doomed = transport();
    answerProbe(late);
    QCoro::Task<Json> orphan = doomed->request(u"GET"_s, kProbe, std::nullopt);
    test::await(test::sleepFor(100ms));
    // The task outlives its transport here, so it must be able to finish without touching the
    // destroyed object.
    doomed.reset();
    EXPECT_EQ(outcomeOf(std::move(orphan)).kind, "network");
}

TEST_F(TransportFixture, RefusesPathsOutsideTheApi) {
    // Covers other hosts, another API version, a missing leading slash, and parent segments both
    // plain and percent-encoded in mixed case. The rest have characters that don't belong in a
    // request path: a fragment mark, a space, a backslash and a line break.
    const QString refused[] = {
        u"//evil.example/api/v1/me"_s,
        u"https://evil.example/api/v1/me"_s,
        u"/api/v2/me"_s,
        u"api/v1/me"_s,
        u"/api/v1/../admin"_s,
        u"/api/v1/%2E%2e/admin"_s,
        u"/api/v1/me#x"_s,
        u"/api/v1/a b"_s,
        u"/api/v1/a\\b"_s,
        u"/api/v1/a\nb"_s,
    };
    auto client = transport();
    for (const QString& path : refused) {
        // The call is evaluated before outcomeOf() enters its try block, so the error has to
        // arrive through the task; thrown directly by request(), it would escape and end the test.
        const test::Outcome outcome = outcomeOf(client->request(u"GET"_s, path, std::nullopt));
        EXPECT_EQ(outcome.kind, "argument") << path.toStdString();
        EXPECT_EQ(outcome.code, u"Invalid API path"_s) << path.toStdString();
    }
    // No request of any kind reached the server, so the check comes before sending.
    EXPECT_TRUE(server.requests().empty());
}

TEST(ApiTransportTest, TakesOnlyHttpsOriginsAndKnowsItsIdentity) {
    EXPECT_THROW(ApiTransport(u"http://chat.example.com"_s, u""_s), ArgumentError);
    // The added slash must not matter: origin() still equals the default URL, and identityOrigin()
    // gives the constant without it.
    const ApiTransport builtIn(QString::fromLatin1(kIdentityServerOrigin) + u"/"_s, u""_s);
    EXPECT_EQ(builtIn.origin(), defaultApiUrl());
    EXPECT_EQ(builtIn.identityOrigin(), QString::fromLatin1(kIdentityServerOrigin));
    EXPECT_FALSE(builtIn.metadataOnly());
}

}  // namespace
}  // namespace tarvo
