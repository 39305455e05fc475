/*
 * Exercises reporting, blocking and account deletion at the level of requests and controller
 * state, with no widgets involved. A plain test fixes the report body; the others let Alice's
 * transport talk to the fake server and replace single answers with scripted ones to bring about
 * failures. The controllers turn a failed request into an error key in their state instead of
 * throwing, and signals tell of outcomes such as a sent report. Each call is awaited, so the state
 * can be read on the next line.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/safety/safety_controllers.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_safety.h"
#include "tests/support/fake_server.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

TEST(ReportBodyTest, KindAndIdsFollowTheTarget) {
    struct Case {
        ReportTarget target;
        const char* expected;
    };
    // The ai flag decides first and gives kind ai even when a message id is present. Without it, a
    // message id gives message, and a user id alone gives user. Ids that are not set are left out
    // of the body, and the processing id is written before the message id although the target
    // holds them the other way round.
    const Case cases[] = {
        {{false, u"m1"_s, std::nullopt, u"bob"_s},
         R"({"client_report_id":"r","kind":"message","message_id":"m1","user_id":"bob","reason":"spam"})"},
        {{false, std::nullopt, std::nullopt, u"bob"_s},
         R"({"client_report_id":"r","kind":"user","user_id":"bob","reason":"spam"})"},
        {{true, u"m1"_s, u"p1"_s, u"bob"_s},
         R"({"client_report_id":"r","kind":"ai","processing_id":"p1","message_id":"m1","user_id":"bob","reason":"spam"})"},
        {{true, std::nullopt, u"p1"_s, std::nullopt},
         R"({"client_report_id":"r","kind":"ai","processing_id":"p1","reason":"spam"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(dumpJson(reportBody(u"r"_s, c.target, u"  spam \n"_s)), c.expected);
    // The id is a fixed prefix followed by the time in microseconds since the epoch.
    EXPECT_EQ(clientReportId(std::chrono::system_clock::time_point(std::chrono::microseconds(1767000000123456))),
              u"report-1767000000123456"_s);
}

// Alice, Bob and Carol on the fake server; Alice is signed in.
class SafetyRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string token;
        server.withLock([&] {
            for (const char* user : {"alice", "bob", "carol"}) server.accounts().addUser(user, "pw");
            token = server.accounts().issueToken("alice", std::nullopt);
        });
        transport = std::make_unique<ApiTransport>(server.origin(), fromStd(token));
    }
    std::vector<std::string> blocked() {
        std::vector<std::string> list;
        server.withLock([&] { list = server.safety().blocked("alice"); });
        return list;
    }

    FakeTarvoServer server;
    std::unique_ptr<ApiTransport> transport;
};

TEST_F(SafetyRequestsTest, AReportRetriedFromOneDialogKeepsItsIdAndBlankReasonsSendNothing) {
    // The time is handed over on creation: 42 microseconds gives report-42, and the later submits
    // reuse it instead of taking a new time.
    ReportController report(*transport, {false, u"m1"_s, std::nullopt, u"bob"_s},
                            std::chrono::system_clock::time_point(std::chrono::microseconds(42)));
    QSignalSpy sent(&report, &ReportController::sent);
    await(report.submit(u" \n "_s));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(report.state().error);

    // The last argument makes the script answer two posts; the third submit reaches the fake
    // itself.
    server.script("POST", "/api/v1/safety/reports", FakeResponse::error(500, "oops"), 2);
    await(report.submit(u"spam"_s));
    await(report.submit(u"spam"_s));
    EXPECT_EQ(report.state().error, u"safety_failed"_s);
    EXPECT_FALSE(report.state().busy);
    EXPECT_EQ(sent.count(), 0);
    await(report.submit(u" spam "_s));
    EXPECT_EQ(sent.count(), 1);
    EXPECT_TRUE(report.state().busy);  // until the dialog is gone
    const auto posts = server.requestsTo("/api/v1/safety/reports");
    ASSERT_EQ(posts.size(), 3u);
    for (const auto& post : posts) EXPECT_EQ(ordered_json::parse(post.body).at("client_report_id"), "report-42");
    server.withLock([&] {
        // Three posts arrived but only the third was stored, as the scripted failures took the
        // place of the fake's own handling.
        ASSERT_EQ(server.safety().reports().size(), 1u);
        EXPECT_EQ(
            server.safety().reports()[0],
            R"({"client_report_id":"report-42","kind":"message","message_id":"m1","user_id":"bob","reason":"spam"})");
    });
}

TEST_F(SafetyRequestsTest, BlockListUnblockAndFailures) {
    SafetySettingsController page(*transport);
    await(page.load());
    ASSERT_TRUE(page.state().blocks);
    EXPECT_TRUE(page.state().blocks->isEmpty());

    await(postBlock(*transport, u"bob"_s));
    await(postBlock(*transport, u"carol"_s));
    // postBlock throws to its caller, whereas the page's own calls keep a failure in the state.
    EXPECT_THROW(await(postBlock(*transport, u"nobody"_s)), ApiException);
    await(page.load());
    EXPECT_EQ(*page.state().blocks, (QStringList{u"bob"_s, u"carol"_s}));

    // A failed load keeps the list and tells; a later success clears the error.
    server.script("GET", "/api/v1/safety/blocks", FakeResponse::error(500, "oops"));
    await(page.load());
    EXPECT_EQ(page.state().error, u"safety_failed"_s);
    EXPECT_EQ(page.state().blocks->size(), 2);

    // Unblocking drops the name from the list held by the page and clears the error left by the
    // failed load.
    await(page.unblock(u"bob"_s));
    EXPECT_FALSE(page.state().busy);
    EXPECT_FALSE(page.state().error);
    EXPECT_EQ(*page.state().blocks, QStringList{u"carol"_s});
    EXPECT_EQ(blocked(), std::vector<std::string>{"carol"});

    server.script("POST", "/api/v1/safety/unblock", FakeResponse::error(403, "forbidden"));
    // The refused unblock leaves carol in the list, so the page still matches the server.
    await(page.unblock(u"carol"_s));
    EXPECT_EQ(page.state().error, u"safety_failed"_s);
    EXPECT_EQ(*page.state().blocks, QStringList{u"carol"_s});

    // No "blocks" key and a wrong shape: an empty list, and a failure.
    SafetySettingsController fresh(*transport);
    server.script("GET", "/api/v1/safety/blocks", FakeResponse::json(ordered_json::object()));
    await(fresh.load());
    EXPECT_EQ(fresh.state().blocks, QStringList());
    SafetySettingsController broken(*transport);
    server.script("GET", "/api/v1/safety/blocks", FakeResponse::json({{"blocks", {1, 2}}}));
    await(broken.load());
    // A failed first load leaves the list absent, which is distinct from the empty list above.
    EXPECT_FALSE(broken.state().blocks);
    EXPECT_EQ(broken.state().error, u"safety_failed"_s);
}

TEST_F(SafetyRequestsTest, DeletionNeedsTheBoxThePasswordAndAPendingAnswer) {
    DeleteAccountController deletion(*transport);
    QSignalSpy accepted(&deletion, &DeleteAccountController::accepted);
    QSignalSpy spent(&deletion, &DeleteAccountController::passwordSpent);
    await(deletion.submit(u"pw"_s));
    EXPECT_TRUE(server.requests().empty());  // the box is not ticked

    deletion.setConfirmed(true);
    await(deletion.submit(u"wrong"_s));
    EXPECT_EQ(deletion.state().error, u"safety_delete_failed"_s);
    EXPECT_TRUE(deletion.state().confirmed);
    EXPECT_EQ(spent.count(), 1);

    // The request itself succeeds here, but the status scheduled is not taken as an accepted
    // deletion.
    server.script("POST", "/api/v1/auth/delete", FakeResponse::json({{"status", "scheduled"}}));
    await(deletion.submit(u"pw"_s));
    EXPECT_EQ(deletion.state().error, u"safety_delete_failed"_s);
    EXPECT_EQ(accepted.count(), 0);

    await(deletion.submit(u"pw"_s));
    EXPECT_EQ(accepted.count(), 1);
    // The password counts as spent after the refusal, the wrong status and the success; the submit
    // without the ticked box sent nothing and is not counted.
    EXPECT_EQ(spent.count(), 3);
    EXPECT_EQ(server.requestsTo("/api/v1/auth/delete").back().body, R"({"password":"pw","confirm":true})");
    server.withLock([&] { EXPECT_TRUE(server.safety().deletionPending("alice")); });
}

}  // namespace
}  // namespace tarvo::test
