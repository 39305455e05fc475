/*
 * Checks the request for an account link at three levels: the static contact rules, the controller
 * that posts to the server, and the view with its one action button. A contact is checked before
 * anything is posted, and a submit ends either as sent or with an error key. The last test covers
 * how the view is presented for different window sizes.
 */
#include "tarvo_messenger/connect/account_link_request.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/connect/account_link_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_server.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

const std::string kLinkRequest = "/api/v1/auth/link/request";

class AccountLinkTest : public ::testing::Test {
protected:
    std::shared_ptr<ApiTransport> transport() { return std::make_shared<ApiTransport>(server.origin(), QString()); }
    FakeTarvoServer server;
};

TEST_F(AccountLinkTest, OnlyAContactPrefillsOrPasses) {
    struct Case {
        QString text;
        bool contact;
    };
    // An address with an at sign or a number with a leading plus is a contact. " +49" is refused
    // because these two functions do not trim; submitting does.
    const Case cases[] = {
        {u"ann@example.org"_s, true}, {u"+49151"_s, true}, {u"ann"_s, false}, {u""_s, false}, {u" +49"_s, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(AccountLinkController::contactError(c.text).has_value(), !c.contact) << c.text.toStdString();
        // The prefill must agree with the check: what is not a contact gives an empty field
        // instead of text the user has to delete.
        EXPECT_EQ(AccountLinkController::initialAddress(c.text), c.contact ? c.text : QString());
    }
}

TEST_F(AccountLinkTest, SendsTheTrimmedContactOnceAndIsThenSent) {
    AccountLinkController controller(transport(), u"ann"_s, u"reset"_s);
    // A bare name is stopped before the request, so the count of one further down belongs to the
    // valid address alone.
    controller.setAddress(u"ann"_s);
    await(controller.submitTask());
    EXPECT_TRUE(server.requestsTo(kLinkRequest).empty());  // invalid contact: nothing sent

    controller.setAddress(u"  ann@example.org "_s);
    await(controller.submitTask());
    const auto requests = server.requestsTo(kLinkRequest);
    ASSERT_EQ(requests.size(), 1u);
    // Compared as raw text, which fixes the key order along with the trimmed address.
    EXPECT_EQ(requests[0].body, R"({"username":"ann@example.org","purpose":"reset"})");
    EXPECT_TRUE(controller.state().sent);
    EXPECT_FALSE(controller.state().busy);
}

TEST_F(AccountLinkTest, FailuresMapToTheirKeys) {
    struct Case {
        FakeResponse answer;
        QString expected;
    };
    // The first two rows have their own keys and the rest share the general one. The last row is a
    // success status with broken JSON, which must count as a failure and not as sent.
    const Case cases[] = {
        {FakeResponse::error(400, "contact_registration_unavailable"), u"account_channel_unavailable"_s},
        {FakeResponse::error(429, "too_many_attempts"), u"password_limited"_s},
        {FakeResponse::error(500, "internal"), u"account_link_failed"_s},
        {FakeResponse::raw(200, "{"), u"account_link_failed"_s},
    };
    for (const Case& c : cases) {
        server.script("POST", kLinkRequest, c.answer);
        // The number is a valid contact, so the constructor prefills it and submitting works
        // without setAddress. A new controller per row starts without the previous error.
        AccountLinkController controller(transport(), u"+4915100"_s, u"verify"_s);
        await(controller.submitTask());
        EXPECT_EQ(controller.state().error, c.expected);
        EXPECT_FALSE(controller.state().sent);
        EXPECT_FALSE(controller.state().busy);
    }
}

TEST_F(AccountLinkTest, ViewRefusesAnInvalidContactThenShowsAcceptance) {
    QWidget window;
    window.resize(1000, 800);
    AccountLinkRequest view(transport(), u"ann"_s, u"reset"_s, &window);
    view.show();
    auto* action = view.findChild<QPushButton*>(u"keyFlowAction"_s);
    auto* contact = view.findChild<QLineEdit*>(u"keyFieldEdit"_s);
    // "ann" is no contact, so the field starts empty and the first click tests the refusal.
    EXPECT_EQ(contact->text(), QString());
    EXPECT_EQ(action->text(), l10n::tr("account_request_link"));
    QTest::mouseClick(action, Qt::LeftButton);
    // The refusal is decided locally, so the error is there as soon as the click returns.
    EXPECT_EQ(view.findChild<QLabel*>(u"keyFieldError"_s)->text(), l10n::tr("account_contact_invalid"));
    EXPECT_TRUE(server.requestsTo(kLinkRequest).empty());

    QTest::keyClicks(contact, u"ann@example.org"_s);
    QTest::mouseClick(action, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.controller().state().sent; }));
    // The same button changes its role once the link is sent: the next click closes the dialog as
    // accepted instead of posting again.
    EXPECT_EQ(action->text(), l10n::tr("s073"));
    EXPECT_EQ(view.findChild<QLabel*>(u"accountLinkHelp"_s)->text(), l10n::tr("account_link_accepted"));
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(view.result(), QDialog::Accepted);
}

TEST_F(AccountLinkTest, OpensAsAPageInASmallWindowAndAsADialogOtherwise) {
    struct Case {
        QSize window;
        bool page;
    };
    // Width 700 is the border: 699 gives a page even at the greater height, and 700 gives a
    // dialog.
    const Case cases[] = {{{699, 800}, true}, {{700, 600}, false}};
    for (const Case& c : cases) {
        QWidget window;
        window.resize(c.window);
        window.show();
        auto shown = showAccountLinkRequest(&window, transport(), u"ann"_s, u"verify"_s);
        // Found without waiting, since the call has already created the view as a child of the
        // window when it returns its task.
        auto* flow = window.findChild<AccountLinkRequest*>();
        ASSERT_TRUE(flow);
        EXPECT_EQ(flow->property("keyFlowPage").toBool(), c.page);
        EXPECT_EQ(flow->windowFlags().testFlag(Qt::FramelessWindowHint), c.page);
        // Closes the view so that the pending task can finish; otherwise the await below would not
        // return.
        flow->reject();
        await(std::move(shown));
    }
}

}  // namespace
}  // namespace tarvo::test
