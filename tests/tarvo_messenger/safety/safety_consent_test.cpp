/*
 * Checks when the safety terms are put to the user and what the answer sets off, from the call
 * that decides whether to ask down to the dialog's boxes and buttons. The deciding call reads the
 * terms from the server and asks through a replaceable function, so the first tests need no
 * window. The controller holds the two boxes, the busy flag and the error, and the dialog enables
 * its continue button to match. Registration takes a separate path: the version is handed to the
 * caller and no consent is posted.
 */
#include "tarvo_messenger/safety/safety_consent.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/safety/consent_dialog.h"
#include "tarvo_messenger/safety/legal_links.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_safety.h"
#include "tests/support/fake_server.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

const std::string kPolicy = "/api/v1/safety/policy";
const std::string kOptions = "/api/v1/safety/options";
const std::string kConsent = "/api/v1/safety/consent";

QCoro::Task<bool> answerWith(bool answer, int* asked) {
    ++*asked;
    co_return answer;
}

class SafetyConsentTest : public ::testing::Test {
protected:
    void SetUp() override {
        token = server.addSignedInUser("alice");
        transport = std::make_shared<ApiTransport>(server.origin(), fromStd(token));
    }
    // A null accepted passes an empty onAccepted. Otherwise the value is written only by the
    // callback, so an optional that stays empty shows the callback was not called.
    bool ensure(bool registration, bool answer, std::optional<QString>* accepted = nullptr) {
        ConsentAsk ask = [this, answer](QString) { return answerWith(answer, &asked); };
        std::function<void(const QString&)> onAccepted;
        if (accepted) onAccepted = [accepted](const QString& version) { *accepted = version; };
        return await(ensureSafetyConsent(transport, registration, onAccepted, ask));
    }
    FakeTarvoServer server;
    std::string token;
    std::shared_ptr<ApiTransport> transport;
    int asked = 0;
};

TEST_F(SafetyConsentTest, AsksOnlyWhenTermsAreOnAndNotAccepted) {
    struct Case {
        const char* name;
        FakeResponse reply;
        bool asks;
    };
    // A 404 counts as having no terms to accept. With terms on, an accepted value that is absent
    // or is not a bool counts as not accepted, so the question is asked.
    const Case cases[] = {
        {"disabled", FakeResponse::json({{"enabled", false}, {"accepted", false}, {"version", "1"}}), false},
        {"accepted", FakeResponse::json({{"enabled", true}, {"accepted", true}, {"version", "1"}}), false},
        {"no terms", FakeResponse::error(404, "not_found"), false},
        {"accepted absent", FakeResponse::json({{"enabled", true}, {"version", "1"}}), true},
        {"accepted not a bool", FakeResponse::json({{"enabled", true}, {"accepted", "yes"}, {"version", "1"}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked = 0;
        server.script("GET", kPolicy, c.reply);
        // True in each case: either nothing had to be asked or the answer was yes.
        EXPECT_TRUE(ensure(false, true));
        EXPECT_EQ(asked, c.asks ? 1 : 0);
    }
}

TEST_F(SafetyConsentTest, OtherFailuresReachTheCaller) {
    // Unlike the 404 above, a 500 does not pass for missing terms; it is thrown before anyone is
    // asked.
    server.script("GET", kPolicy, FakeResponse::error(500, "internal"));
    EXPECT_THROW(ensure(false, true), ApiException);
    EXPECT_EQ(asked, 0);
}

TEST_F(SafetyConsentTest, RegistrationReportsTheVersionOnlyOnYes) {
    server.withLock([&] { server.safety().requireTerms("v7"); });
    std::optional<QString> accepted;
    EXPECT_FALSE(ensure(true, false, &accepted));
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(ensure(true, true, &accepted));
    EXPECT_EQ(accepted, u"v7"_s);
    // Registration reads the options path, once for each of the two calls.
    EXPECT_EQ(server.requestsTo(kOptions).size(), 2u);
    EXPECT_TRUE(server.requestsTo(kConsent).empty());
}

TEST_F(SafetyConsentTest, ControllerPostsOncePerAcceptAndKeepsTheBoxesAfterAFailure) {
    server.withLock([&] { server.safety().requireTerms("v7"); });
    ConsentController controller(transport, u"v7"_s, false);
    int accepted = 0;
    QObject::connect(&controller, &ConsentController::accepted, [&] { ++accepted; });
    controller.accept();  // boxes not ticked: nothing
    controller.setAdult(true);
    EXPECT_FALSE(controller.state().canContinue());
    controller.setAgree(true);
    EXPECT_TRUE(controller.state().canContinue());

    server.script("POST", kConsent, FakeResponse::error(500, "internal"));
    controller.accept();
    // Busy is set before accept returns, while the request is still under way; the wait below runs
    // the event loop until the answer is in.
    EXPECT_TRUE(controller.state().busy);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.state().busy; }));
    EXPECT_EQ(controller.state().error, u"safety_failed"_s);
    EXPECT_TRUE(controller.state().adult && controller.state().agree);
    EXPECT_EQ(accepted, 0);

    controller.accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return accepted == 1; }));
    const auto posts = server.requestsTo(kConsent);
    // One post failed and one succeeded; the accept made with no box ticked left none.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].body, R"({"version":"v7","adult_eligible":true})");
    server.withLock([&] { EXPECT_TRUE(server.safety().hasAccepted("alice")); });
}

TEST_F(SafetyConsentTest, RegistrationDialogSendsNothing) {
    // The last argument selects registration: accept then emits its signal without posting.
    ConsentController controller(transport, u"v7"_s, true);
    bool accepted = false;
    QObject::connect(&controller, &ConsentController::accepted, [&] { accepted = true; });
    controller.setAdult(true);
    controller.setAgree(true);
    controller.accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return accepted; }));
    EXPECT_TRUE(server.requestsTo(kConsent).empty());
}

TEST_F(SafetyConsentTest, DialogContinuesOnlyWithBothBoxesAndOpensTheLegalPage) {
    std::vector<QUrl> opened;
    ConsentDialog dialog(transport, u"v7"_s, true, [&](const QUrl& url) { opened.push_back(url); });
    // open does not block, so the test can go on to work the dialog itself.
    dialog.open();
    auto* continueButton = dialog.findChild<QPushButton*>(u"consentContinue"_s);
    auto* adult = dialog.findChild<QCheckBox*>(u"consentAdult"_s);
    auto* agree = dialog.findChild<QCheckBox*>(u"consentAgree"_s);
    EXPECT_FALSE(continueButton->isEnabled());
    adult->click();
    EXPECT_FALSE(continueButton->isEnabled());
    agree->click();
    EXPECT_TRUE(continueButton->isEnabled());
    adult->click();
    EXPECT_FALSE(continueButton->isEnabled());
    // Ticked again, since the click on the continue button further down needs it enabled.
    adult->click();

    QTest::mouseClick(dialog.findChild<QPushButton*>(u"consentLegal"_s), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(u"https://tarvo.co/halden/"_s));
    EXPECT_EQ(opened[0].path(), u"/halden/"_s);

    QTest::mouseClick(continueButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(LegalLinksTest, ShowsTheAddressWhenThePageCannotBeOpened) {
    QWidget window;
    window.show();
    // The opener throws, and the fallback dialog is already a child of the window when the call
    // returns; it is closed first and the task awaited afterwards.
    auto opening = legalLinks(&window, [](const QUrl&) { throw StateError("No handler"); });
    auto* fallback = window.findChild<LegalFallbackDialog*>();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->findChild<QLabel*>(u"legalAddress"_s)->text(), u"https://tarvo.co/halden/"_s);
    QTest::mouseClick(fallback->findChild<QPushButton*>(u"legalClose"_s), Qt::LeftButton);
    await(std::move(opening));

    auto withoutOpener = legalLinks(&window, {});
    // An empty opener also ends in the fallback. The first dialog stays a child of the window
    // after it is closed, so the second is known by the count of two and taken as the last one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChildren<LegalFallbackDialog*>().size() == 2; }));
    window.findChildren<LegalFallbackDialog*>().constLast()->reject();
    await(std::move(withoutOpener));
}

}  // namespace
}  // namespace tarvo::test
