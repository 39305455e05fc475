/*
 * Checks a change of the account password, from the rules for the typed text to the request and
 * the dialog that sends it. The static rule functions return a text key, or none when the input is
 * fine; save() posts to the fake server and ends either in the changed signal or in a key in the
 * state. The fixture signs alice in with the old password, so requests carry a token the server
 * knows. The last test takes the same path through the widget by typing and clicking.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/keys/password_settings_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/password_settings.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_server.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::FakeResponse;

const std::string kOldPassword = "old account password";
const QString kNewPassword = u"new account password"_s;

class PasswordChange : public testing::Test {
protected:
    // The order of these members matters: the transport's initialiser calls the server, and the
    // controller refers to the transport. Destruction runs in reverse, so nothing outlives what it
    // uses.
    test::FakeTarvoServer server;
    ApiTransport transport{server.origin(), QString::fromStdString(server.addSignedInUser("alice", kOldPassword))};
    PasswordSettingsController controller{transport};
};

// A new password needs at least 12 code points and at most 72 bytes in UTF-8. The two limits count
// differently: 18 signs of 4 bytes are exactly 72 and pass, 19 make 76 and fail, while plain
// letters may go up to 72.
TEST(PasswordRules, NewPasswordCountsCodePointsAndUtf8Bytes) {
    struct Case {
        QString text;
        bool valid;
    };
    const QString emoji = u"\U0001F511"_s;  // 4 bytes in UTF-8
    const Case cases[] = {
        {u"abcdefghijk"_s, false},   {u"abcdefghijkl"_s, true},
        {emoji.repeated(11), false},                              // 22 UTF-16 units, 11 code points
        {emoji.repeated(12), true},  {emoji.repeated(18), true},  // 72 bytes
        {emoji.repeated(19), false},                              // 76 bytes although 19 code points
        {QString(72, u'a'), true},   {QString(73, u'a'), false},
    };
    for (const Case& c : cases) {
        // No error means valid. Too short and too long share one key, so the text shown has to
        // cover both.
        EXPECT_EQ(!PasswordSettingsController::newError(c.text), c.valid) << c.text.size();
        if (!c.valid) {
            EXPECT_EQ(PasswordSettingsController::newError(c.text), u"s021"_s);
        }
    }
    // The current password only has to be non-empty; a single space passes, as the rules for new
    // passwords do not apply to it.
    EXPECT_EQ(PasswordSettingsController::currentError({}), u"password_current"_s);
    EXPECT_EQ(PasswordSettingsController::currentError(u" "_s), std::nullopt);
    // The confirmation is compared exactly, so one trailing space is already a mismatch.
    EXPECT_EQ(PasswordSettingsController::confirmationError(kNewPassword + u' ', kNewPassword), u"password_mismatch"_s);
    EXPECT_EQ(PasswordSettingsController::confirmationError(kNewPassword, kNewPassword), std::nullopt);
}

TEST_F(PasswordChange, ChangesThePasswordAndKeepsTheToken) {
    QSignalSpy changed(&controller, &PasswordSettingsController::changed);
    await(controller.save(QString::fromStdString(kOldPassword), u" "_s + kNewPassword));

    // Success is signalled once and puts the state back to its default, with neither busy nor an
    // error left over.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(controller.state(), PasswordSettingsState{});
    // The body is compared as text below. ordered_json keeps the insertion order, so a changed
    // field order would fail as well as a changed value.
    const auto requests = server.requestsTo("/api/v1/auth/password");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // Exactly as typed, not trimmed, in this order.
    EXPECT_EQ(
        requests[0].body,
        ordered_json({{"current_password", kOldPassword}, {"new_password", " " + kNewPassword.toStdString()}}).dump());
    bool matches = false;
    // The lambda runs under the server's lock, and its result leaves through a local variable.
    server.withLock([&] { matches = server.accounts().passwordMatches("alice", " " + kNewPassword.toStdString()); });
    EXPECT_TRUE(matches);
    // The same token still works.
    EXPECT_NO_THROW(await(transport.request(u"GET"_s, u"/api/v1/me"_s, std::nullopt)));
}

TEST_F(PasswordChange, FailuresShowTheirKeyAndChangeNothing) {
    struct Case {
        const char* name;
        std::optional<FakeResponse> answer;  // none: the fake server's own rule
        std::string current;
        QString key;
    };
    // The error code in the answer picks the key, and an unknown code falls back to
    // password_failed. Status 200 alone is not success: the body must confirm the change with a
    // real true, so "yes", a missing field and HTML all count as failures.
    const Case cases[] = {
        {"wrong current password", std::nullopt, "not the password", u"password_wrong"_s},
        {"refused new password", FakeResponse::error(400, "invalid_password"), kOldPassword, u"s021"_s},
        {"rate limited", FakeResponse::error(429, "too_many_attempts"), kOldPassword, u"password_limited"_s},
        {"signed in without password", FakeResponse::error(403, "local_account_session_required"), kOldPassword,
         u"password_local_only"_s},
        {"other code", FakeResponse::error(500, "boom"), kOldPassword, u"password_failed"_s},
        {"no confirmation", FakeResponse::json({{"ok", true}}), kOldPassword, u"password_failed"_s},
        {"confirmation not true", FakeResponse::json({{"password_changed", "yes"}}), kOldPassword,
         u"password_failed"_s},
        {"not JSON", FakeResponse::raw(200, "<html>"), kOldPassword, u"password_failed"_s},
    };
    for (const Case& c : cases) {
        // A scripted answer replaces the server's own handling, so the stored password stays even
        // where the current one was right. The first case is left unscripted and fails on the
        // server's real comparison.
        if (c.answer) server.script("POST", "/api/v1/auth/password", *c.answer);
        // A new spy for each case counts only that case's signals, while the controller is shared
        // and must recover from the previous error.
        QSignalSpy changed(&controller, &PasswordSettingsController::changed);
        await(controller.save(QString::fromStdString(c.current), kNewPassword));
        EXPECT_EQ(controller.state().error, c.key) << c.name;
        EXPECT_FALSE(controller.state().busy) << c.name;
        EXPECT_EQ(changed.size(), 0) << c.name;
        bool unchanged = false;
        server.withLock([&] { unchanged = server.accounts().passwordMatches("alice", kOldPassword); });
        EXPECT_TRUE(unchanged) << c.name;
    }
}

TEST_F(PasswordChange, ViewValidatesBeforeSendingAndClosesAfterSuccess) {
    QWidget window;
    window.resize(1000, 800);
    auto* view = new PasswordSettings(transport, &window, &window);
    view->show();
    auto* current = view->findChild<KeyPasswordField*>(u"passwordCurrent"_s);
    auto* next = view->findChild<KeyPasswordField*>(u"passwordNew"_s);
    auto* confirm = view->findChild<KeyPasswordField*>(u"passwordConfirm"_s);
    auto* action = view->findChild<QPushButton*>(u"keyFlowAction"_s);
    // The fields are found by object name; a renamed one gives a null pointer, which has to stop
    // the test before it is used.
    ASSERT_TRUE(current && next && confirm && action);

    // The current password stays empty, the new one is too short and the confirmation differs. One
    // click must mark all three fields, not just the first bad one, and send nothing.
    QTest::keyClicks(next->edit(), u"short"_s);
    QTest::keyClicks(confirm->edit(), u"shorter"_s);
    action->click();
    EXPECT_EQ(current->errorKey(), u"password_current"_s);
    EXPECT_EQ(next->errorKey(), u"s021"_s);
    EXPECT_EQ(confirm->errorKey(), u"password_mismatch"_s);
    EXPECT_TRUE(server.requestsTo("/api/v1/auth/password").empty());

    // keyClicks() adds to the text already there, so without clearing, the new password would
    // begin with "short".
    for (KeyPasswordField* field : {current, next, confirm}) field->edit()->clear();
    QTest::keyClicks(current->edit(), QString::fromStdString(kOldPassword));
    QTest::keyClicks(next->edit(), kNewPassword);
    QTest::keyClicks(confirm->edit(), kNewPassword);
    QSignalSpy finished(view, &QDialog::finished);
    // click() returns while the request is still running, so busy and the disabled field can be
    // seen here. The answer is handled only once wait() runs the event loop.
    action->click();
    EXPECT_TRUE(view->controller().state().busy);
    EXPECT_FALSE(current->isEnabled());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    // No password may stay in the fields after success. They are read here, so the dialog must
    // still exist after finished.
    for (KeyPasswordField* field : {current, next, confirm}) EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(server.requestsTo("/api/v1/auth/password").size(), 1u);
}

}  // namespace
}  // namespace tarvo
