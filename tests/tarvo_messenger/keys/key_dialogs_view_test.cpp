/*
 * Checks the two key dialogs as real widgets, on the same kind of fixtures as the controller
 * tests. Pages, buttons and fields are found by object names built from enum values, message keys
 * or pad ids, so the views must keep that naming. Tests click and type as a user would, then
 * compare what is visible with the state of the view's controller. Escape goes back one level at a
 * time: from a step or form to the starting page, and from there it closes the dialog.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "tarvo_messenger/dh_dialog.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/otp_dialog.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"
#include "tests/tarvo_messenger/otp/otp_controller_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::await;
using test::kKeyPassword;

// The name carries the numeric enum value, so it shifts with the order of DhButton.
QString buttonName(DhButton button) {
    return u"dhButton%1"_s.arg(int(button));
}

// The buttons of the shown step, in their order.
QList<DhButton> visibleButtons(const DhDialog& view) {
    QList<DhButton> shown;
    const QString stepName = u"dhStep%1"_s.arg(int(view.controller().state().step));
    QWidget* page = view.findChild<QWidget*>(stepName);
    // The loop walks the enum values, so the result comes out in enum order. AllowCloud is the
    // upper bound, and a button with a higher value would be left out.
    for (int b = 0; b <= int(DhButton::AllowCloud); ++b) {
        auto* button = page->findChild<QPushButton*>(buttonName(DhButton(b)));
        // A page need not hold every button, hence the null check. isVisibleTo() asks whether the
        // button would show once the view does, whatever the state of the windows above.
        if (button && button->isVisibleTo(&view)) shown.append(DhButton(b));
    }
    return shown;
}

class DhDialogViewTest : public test::DhFixture {
protected:
    // 1000 by 800 is well above the compact limits of 700 by 600, so the dialogs get their normal
    // layout.
    DhDialogViewTest() { window.resize(1000, 800); }

    DhDialog* open(const DhDialogRequest& request) {
        // The window owns the view as its parent. Being a member of the derived class, it is
        // destroyed before the members of the base fixture, and the view goes with it.
        auto* view = new DhDialog(*alice.dh, request, &window, &window);
        view->show();
        return view;
    }
    QPushButton* action(DhDialog* view) { return view->findChild<QPushButton*>(u"keyFlowAction"_s); }

    QWidget window;
};

TEST_F(DhDialogViewTest, StepsShowTheirControls) {
    DhDialog* view = open({u"bob"_s, false, u"keys"_s});
    using B = DhButton;
    EXPECT_EQ(visibleButtons(*view), (QList<DhButton>{B::Create, B::Restore, B::Rotate}));
    EXPECT_FALSE(action(view)->isVisibleTo(view));

    struct Case {
        DhButton press;
        DhStep step;
        QString actionText;
        bool actionEnabled;
        int fields;
    };
    // Rotate alone starts with a disabled action, because its loss box is not ticked yet.
    const Case cases[] = {
        {B::Create, DhStep::Create, l10n::tr("s294"), true, 2},
        {B::Restore, DhStep::Restore, l10n::tr("s297"), true, 2},
        {B::Rotate, DhStep::Rotate, l10n::tr("dh_rotate_confirm"), false, 3},
    };
    for (const Case& c : cases) {
        view->findChild<QPushButton*>(buttonName(c.press))->click();
        EXPECT_EQ(view->controller().state().step, c.step);
        EXPECT_TRUE(action(view)->isVisibleTo(view));
        EXPECT_EQ(action(view)->text(), c.actionText);
        EXPECT_EQ(action(view)->isEnabled(), c.actionEnabled);
        QWidget* page = view->findChild<QWidget*>(u"dhStep%1"_s.arg(int(c.step)));
        int fields = 0;
        // Password fields are KeyTextFields too, so this counts both kinds; hidden ones are
        // skipped.
        for (auto* field : page->findChildren<KeyTextField*>()) fields += field->isVisibleTo(view) ? 1 : 0;
        EXPECT_EQ(fields, c.fields);
        // Escape on a step goes home; the dialog stays.
        QTest::keyClick(view, Qt::Key_Escape);
        EXPECT_EQ(view->controller().state().step, DhStep::Home);
        EXPECT_TRUE(view->isVisible());
    }
    // Each pass of the loop ended on Home, so this Escape is the one that closes the dialog.
    QSignalSpy finished(view, &QDialog::finished);
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(finished.size(), 1);
}

TEST_F(DhDialogViewTest, FormsValidateBeforeAnyCall) {
    DhDialog* view = open({u"bob"_s, false, u"keys"_s});
    view->findChild<QPushButton*>(buttonName(DhButton::Restore))->click();
    QWidget* page = view->findChild<QWidget*>(u"dhStep%1"_s.arg(int(DhStep::Restore)));
    auto* backup = page->findChild<KeyTextField*>(u"dhField%1"_s.arg(int(DhField::Backup)));
    auto* password = page->findChild<KeyTextField*>(u"dhField%1"_s.arg(int(DhField::Password)));
    // The password is acceptable and the text differs from a good prefix only by its leading
    // space, so that space alone causes the refusal.
    QTest::keyClicks(backup->edit(), u" tarvo-dh-backup-v1:abc"_s);
    QTest::keyClicks(password->edit(), kKeyPassword);
    server.clearRequests();
    // The form's own validation stops the click, so the controller never becomes busy and no
    // request is sent.
    action(view)->click();
    EXPECT_EQ(backup->errorKey(), u"s145"_s);
    EXPECT_FALSE(view->controller().state().busy);
    EXPECT_TRUE(server.requests().empty());

    // Leaving the step clears the passwords but keeps the backup text.
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_FALSE(backup->text().isEmpty());
}

TEST_F(DhDialogViewTest, RotationWaitsForTheLossBox) {
    await(alice.dh->create(kKeyPassword));
    DhDialog* view = open({u"bob"_s, false, u"keys"_s});
    view->findChild<QPushButton*>(buttonName(DhButton::Rotate))->click();
    QWidget* page = view->findChild<QWidget*>(u"dhStep%1"_s.arg(int(DhStep::Rotate)));
    auto* box = page->findChild<QCheckBox*>();
    EXPECT_FALSE(action(view)->isEnabled());
    box->click();
    EXPECT_TRUE(action(view)->isEnabled());
    QTest::keyClick(view, Qt::Key_Escape);
    view->findChild<QPushButton*>(buttonName(DhButton::Rotate))->click();
    // The box has to follow the reset in the controller; otherwise it would come back ticked
    // beside a disabled action.
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(action(view)->isEnabled());
}

TEST_F(DhDialogViewTest, FingerprintsAreSelectableMonospaceLabels) {
    await(alice.dh->create(kKeyPassword));
    DhDialog* view = open({u"bob"_s, false, u"keys"_s});
    QWidget* page = view->findChild<QWidget*>(u"dhStep%1"_s.arg(int(DhStep::Home)));
    auto* own = page->findChild<QLabel*>(u"own-fingerprint"_s);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isVisibleTo(view));
    EXPECT_EQ(own->text(), view->controller().state().ownFingerprint);
    // The accessible name repeats the fingerprint, so a screen reader gets the value itself.
    EXPECT_EQ(own->accessibleName(), own->text());
    EXPECT_TRUE(own->textInteractionFlags() & Qt::TextSelectableByMouse);
    // QFontInfo describes the font that is really used, while QFont would only tell what was asked
    // for.
    EXPECT_TRUE(QFontInfo(own->font()).fixedPitch());
}

// The empty subclass reuses the OTP controller fixture and gives the widget tests a suite name of
// their own.
class OtpDialogViewTest : public test::OtpControllerTest {};

TEST_F(OtpDialogViewTest, ListAndPasswordForm) {
    import(*alice, {});
    // The window is local, so it and the view it owns are gone before the fixture's controller is
    // torn down.
    QWidget window;
    window.resize(1000, 800);
    auto* view = new OtpDialog(controller, test::kOtpChat, u"bob"_s, &window, {}, &window);
    view->show();
    auto* action = view->findChild<QPushButton*>(u"keyFlowAction"_s);
    auto* row = view->findChild<QWidget*>(u"otpPad-"_s + padId());
    ASSERT_TRUE(row);
    EXPECT_FALSE(action->isVisibleTo(view));
    // With nothing to report the status label is not created at all, rather than being hidden.
    EXPECT_EQ(view->findChild<QLabel*>(u"otpStatus"_s), nullptr);

    // The button in the row opens the password form, and the bottom action appears with the same
    // label.
    row->findChild<QPushButton*>(u"otpPad_s057"_s)->click();
    EXPECT_TRUE(view->findChild<KeyPasswordField*>(u"otpPassword"_s)->isVisibleTo(view));
    EXPECT_EQ(action->text(), l10n::tr("s057"));
    action->click();  // empty password: refused by the field
    EXPECT_EQ(view->findChild<KeyPasswordField*>(u"otpPassword"_s)->errorKey(), u"s293"_s);
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(view->controller().state().formMode);
    EXPECT_FALSE(action->isVisibleTo(view));

    QSignalSpy finished(view, &QDialog::finished);
    // The first Escape only left the form; this second one starts from the list and closes the
    // dialog.
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(finished.size(), 1);
}

}  // namespace
}  // namespace tarvo
