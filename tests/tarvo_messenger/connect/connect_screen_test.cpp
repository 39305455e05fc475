/*
 * Drives the real ConnectScreen with key presses and clicks, and checks what its widgets show
 * while the controller behind it works against the fixture's fake server. Input goes in through
 * widgets found by object name, or directly through controller() where the way into a state is not
 * the point. Because the work is asynchronous, tests wait on the controller's state or on a
 * visible widget before they check. The fixture's fake prompts are not used here, so a consent
 * question opens a real dialog.
 */
#include "tarvo_messenger/connect/connect_screen.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/theme.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/safety/consent_dialog.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_safety.h"
#include "tests/support/icon_glyph_scan.h"
#include "tests/tarvo_messenger/connect/connect_fixture.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

class TitledPresentation : public MessengerPresentation {
public:
    QString title() const override { return u"Tarvo Halden"_s; }
    Theme theme() const override { return {}; }
};

class ConnectScreenTest : public ConnectFixture {
protected:
    std::unique_ptr<ConnectScreen> makeScreen(bool autoRestore = false, std::optional<QString> notice = std::nullopt) {
        auto screen = std::make_unique<ConnectScreen>(environment(), autoRestore, std::move(notice));
        screen->resize(800, 900);
        screen->show();
        // Starting reads the saved server address, and with autoRestore tries the saved login too.
        // Typing earlier could meet disabled fields or have the text replaced.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->controller().state().busy; }));
        return screen;
    }
    // The default type lets callers that only need visibility or the enabled state look up a
    // widget without naming its class. The failure message carries the object name, since the line
    // number here is the same for each lookup.
    template <typename T = QWidget>
    T* child(const ConnectScreen& screen, const QString& name) {
        auto* found = screen.findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    // isVisibleTo() asks whether the widget would show if the screen did. The result depends on
    // the form's own hiding and not on whether the window is on display.
    bool shown(const ConnectScreen& screen, const QString& name) { return child(screen, name)->isVisibleTo(&screen); }
    QString text(const ConnectScreen& screen, const QString& name) { return child<QLabel>(screen, name)->text(); }
};

TEST_F(ConnectScreenTest, EachModeShowsItsControlsAndSubmitLabel) {
    server.withLock([&] { server.accounts().offerContactKinds(true, false); });
    struct Case {
        ConnectMode mode;
        QString kind;
        bool token, kinds, password, confirmation, forgot;
        const char* submit;
        const char* identifierLabel;
    };
    const Case cases[] = {
        {ConnectMode::Login, u"username"_s, false, false, true, false, true, "s046", "s037"},
        {ConnectMode::Register, u"username"_s, false, true, true, true, false, "s045", "s037"},
        {ConnectMode::Register, u"email"_s, false, true, false, false, false, "s045", "account_email"},
        {ConnectMode::Token, u"username"_s, true, false, false, false, false, "s047", "s037"},
    };
    auto screen = makeScreen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.submit + std::string(" ") + c.identifierLabel);
        screen->controller().chooseMode(c.mode);
        if (c.mode == ConnectMode::Register) {
            // Switching to Register loads the offered kinds from the server. The kind is chosen
            // only after they arrive, because one that is not offered is ignored and the email
            // case would then keep the username layout.
            ASSERT_TRUE(QTest::qWaitFor([&] { return screen->controller().state().offersEmail; }));
            EXPECT_TRUE(child(*screen, u"connectKindEmail"_s)->isEnabled());
            EXPECT_FALSE(child(*screen, u"connectKindPhone"_s)->isEnabled());
        }
        screen->controller().chooseLoginKind(c.kind);
        EXPECT_EQ(shown(*screen, u"connectToken"_s), c.token);
        EXPECT_EQ(shown(*screen, u"connectKindUsername"_s), c.kinds);
        EXPECT_EQ(shown(*screen, u"connectIdentifier"_s), !c.token);
        EXPECT_EQ(shown(*screen, u"connectPassword"_s), c.password);
        EXPECT_EQ(shown(*screen, u"connectConfirmation"_s), c.confirmation);
        EXPECT_EQ(shown(*screen, u"connectForgot"_s), c.forgot);
        EXPECT_FALSE(shown(*screen, u"connectResend"_s));
        EXPECT_EQ(child<QPushButton>(*screen, u"connectSubmit"_s)->text(), l10n::tr(c.submit));
        const auto* identifier = child<QLineEdit>(*screen, u"connectIdentifier"_s);
        // Takes the first label under the field's parent, so the identifier's caption has to come
        // before any other label there.
        const auto* label = qobject_cast<QLabel*>(identifier->parentWidget()->findChildren<QLabel*>().value(0));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), l10n::tr(c.identifierLabel));
        // Icons are icons, never text glyphs.
        EXPECT_EQ(test::iconGlyphTexts(screen.get()), QStringList());
    }
}

TEST_F(ConnectScreenTest, SwitchingModeEmptiesTheSecretFieldsOnly) {
    auto screen = makeScreen();
    QTest::keyClicks(child<QLineEdit>(*screen, u"connectIdentifier"_s), u"alice"_s);
    QTest::keyClicks(child<QLineEdit>(*screen, u"connectPassword"_s), u"secret"_s);
    QTest::mouseClick(child<QPushButton>(*screen, u"connectModeRegister"_s), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>(*screen, u"connectIdentifier"_s)->text(), u"alice"_s);
    EXPECT_EQ(child<QLineEdit>(*screen, u"connectPassword"_s)->text(), QString());
    EXPECT_EQ(child<QLineEdit>(*screen, u"connectServer"_s)->text(), server.origin());
    EXPECT_EQ(screen->controller().state().mode, ConnectMode::Register);
}

TEST_F(ConnectScreenTest, EnterInThePasswordFieldLogsInButNotWhenRegistering) {
    auto screen = makeScreen();
    auto* serverField = child<QLineEdit>(*screen, u"connectServer"_s);
    // Selecting the text makes the typed address replace the prefilled one instead of being added
    // to it.
    serverField->selectAll();
    QTest::keyClicks(serverField, u"http://plain.example"_s);
    QTest::keyClick(child<QLineEdit>(*screen, u"connectPassword"_s), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*screen, u"connectError"_s); }));
    EXPECT_EQ(text(*screen, u"connectError"_s), l10n::tr("s268"));
    EXPECT_TRUE(child(*screen, u"connectSubmit"_s)->isEnabled());

    QTest::mouseClick(child<QPushButton>(*screen, u"connectModeRegister"_s), Qt::LeftButton);
    // Switching the mode hides the old error. An error seen after this point must therefore come
    // from a new submit.
    EXPECT_FALSE(shown(*screen, u"connectError"_s));
    QTest::keyClick(child<QLineEdit>(*screen, u"connectPassword"_s), Qt::Key_Return);
    // Lets the event loop run, so that a submit wrongly started by Enter would have time to show
    // its error. The bad address is still in the field, so such a submit could not go unnoticed.
    QTest::qWait(20);
    EXPECT_FALSE(shown(*screen, u"connectError"_s));
    QTest::keyClick(child<QLineEdit>(*screen, u"connectConfirmation"_s), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*screen, u"connectError"_s); }));
}

TEST_F(ConnectScreenTest, SignsInFromTheFormAndDisablesItMeanwhile) {
    server.withLock([&] { server.accounts().addUser("alice", "correct horse battery"); });
    auto screen = makeScreen();
    // The spy has to exist before the click, or a signal sent earlier than the wait would be lost.
    QSignalSpy signedIn(screen.get(), &ConnectScreen::signedIn);
    QTest::keyClicks(child<QLineEdit>(*screen, u"connectIdentifier"_s), u"alice"_s);
    auto* password = child<QLineEdit>(*screen, u"connectPassword"_s);
    QTest::keyClicks(password, u"correct horse battery"_s);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The click runs the sign-in up to its first suspension, so the busy state can be checked
    // right after it. Processing events in between could let the request finish and the checks
    // come too late.
    QTest::mouseClick(child<QPushButton>(*screen, u"connectSubmit"_s), Qt::LeftButton);

    // While the request runs every input is disabled and the button says so.
    EXPECT_EQ(child<QPushButton>(*screen, u"connectSubmit"_s)->text(), l10n::tr("s044"));
    for (const QString& name :
         {u"connectSubmit"_s, u"connectModeLogin"_s, u"connectModeToken"_s, u"connectServer"_s, u"connectIdentifier"_s,
          u"connectPassword"_s, u"connectRemember"_s, u"connectForgot"_s}) {
        EXPECT_FALSE(child(*screen, name)->isEnabled()) << name.toStdString();
    }
    ASSERT_TRUE(signedIn.wait(5000));
    EXPECT_EQ(password->text(), QString());
    // The remember box was not touched, so this also shows that remembering is on by default.
    EXPECT_TRUE(savedLogin());
}

TEST_F(ConnectScreenTest, RestoringViewOffersRetryAndTheFormOnlyWhenIdle) {
    const std::string token = server.addSignedInUser("alice");
    saveLogin(SavedSession{server.origin(), u"alice"_s, fromStd(token), std::nullopt});
    // A 503 is not a refusal of the token, so the restoring view stays and offers a retry. The
    // test then leaves it for the form, which starts without the error but with the saved user
    // filled in.
    server.script("GET", "/api/v1/me", FakeResponse::error(503, "down"));
    auto screen = makeScreen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->controller().state().error.has_value(); }));
    EXPECT_TRUE(shown(*screen, u"connectRestoringText"_s));
    EXPECT_FALSE(shown(*screen, u"connectRestoringProgress"_s));
    EXPECT_EQ(text(*screen, u"connectRestoringError"_s), l10n::tr("s026"));
    EXPECT_TRUE(shown(*screen, u"connectRetry"_s));
    EXPECT_TRUE(shown(*screen, u"connectShowForm"_s));

    QTest::mouseClick(child<QPushButton>(*screen, u"connectShowForm"_s), Qt::LeftButton);
    EXPECT_FALSE(shown(*screen, u"connectRestoringText"_s));
    EXPECT_TRUE(shown(*screen, u"connectSubmit"_s));
    EXPECT_FALSE(shown(*screen, u"connectError"_s));
    EXPECT_EQ(child<QLineEdit>(*screen, u"connectIdentifier"_s)->text(), u"alice"_s);
}

TEST_F(ConnectScreenTest, ShowsTheNoticeAndThePresentationsTitle) {
    auto screen = makeScreen(false, u"s028"_s);
    EXPECT_EQ(text(*screen, u"connectError"_s), l10n::tr("s028"));
    EXPECT_EQ(text(*screen, u"connectHeading"_s), u"Tarvo"_s);

    TitledPresentation presentation;
    PresentationScope scope(presentation);
    // Moving the screen under the scope is enough to change the heading, so the title is not fixed
    // when the screen is built.
    screen->setParent(&scope);
    EXPECT_EQ(text(*screen, u"connectHeading"_s), u"Tarvo Halden"_s);
    // The scope is declared after the screen and is destroyed first. As its parent it would delete
    // the screen, and the unique_ptr would then delete it again.
    screen->setParent(nullptr);
}

TEST_F(ConnectScreenTest, AfterVerificationIsRequiredBothLinksShow) {
    server.withLock([&] { server.accounts().offerContactKinds(false, true); });
    auto screen = makeScreen();
    screen->controller().chooseMode(ConnectMode::Register);
    // The phone button can be used only once the server's answer has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->controller().state().offersPhone; }));
    QTest::mouseClick(child<QPushButton>(*screen, u"connectKindPhone"_s), Qt::LeftButton);
    QTest::keyClicks(child<QLineEdit>(*screen, u"connectIdentifier"_s), u"+4915100000"_s);
    QTest::mouseClick(child<QPushButton>(*screen, u"connectSubmit"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->controller().state().pendingVerification.has_value(); }));
    EXPECT_EQ(text(*screen, u"connectError"_s), l10n::tr("account_verification_pending"));
    // The pending verification moves the form back to Login. There the reset link shows as usual,
    // and the resend link appears beside it because an identifier is waiting.
    EXPECT_TRUE(child<QPushButton>(*screen, u"connectModeLogin"_s)->isChecked());
    EXPECT_TRUE(shown(*screen, u"connectForgot"_s));
    EXPECT_TRUE(shown(*screen, u"connectResend"_s));
}

TEST_F(ConnectScreenTest, ClosingTheScreenDuringTheConsentDialogRegistersNothing) {
    server.withLock([&] { server.safety().requireTerms("2025-01"); });
    // Declared before the screen so that it outlives it. The dialog is searched for under this
    // window, which is why the screen becomes its child before the form is submitted.
    QWidget window;
    window.resize(1000, 800);
    window.show();
    auto screen = makeScreen();
    screen->setParent(&window);
    screen->controller().chooseMode(ConnectMode::Register);
    QTest::keyClicks(child<QLineEdit>(*screen, u"connectIdentifier"_s), u"bob"_s);
    QTest::keyClicks(child<QLineEdit>(*screen, u"connectPassword"_s), u"correct horse battery"_s);
    QTest::keyClicks(child<QLineEdit>(*screen, u"connectConfirmation"_s), u"correct horse battery"_s);
    QTest::mouseClick(child<QPushButton>(*screen, u"connectSubmit"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<ConsentDialog*>() != nullptr; }));
    // A QPointer turns null when the dialog is deleted, so the check after the screen is gone
    // accepts both a deleted and a hidden dialog.
    QPointer<ConsentDialog> dialog = window.findChild<ConsentDialog*>();
    // With both boxes ticked the dialog is ready to be accepted, so a missing registration cannot
    // be put down to an incomplete consent.
    dialog->findChild<QCheckBox*>(u"consentAdult"_s)->click();
    dialog->findChild<QCheckBox*>(u"consentAgree"_s)->click();

    screen.reset();
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    // Gives the suspended registration a chance to resume once its screen is gone. Only then does
    // an empty request list show that it stopped.
    QTest::qWait(50);
    EXPECT_TRUE(server.requestsTo("/api/v1/auth/register").empty());
    EXPECT_FALSE(savedLogin());
}

}  // namespace
}  // namespace tarvo::test
