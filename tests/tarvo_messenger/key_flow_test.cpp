/*
 * Exercises the shared widgets of the key dialogs: the size rule for compact windows, the frame
 * with its back button, action and progress bar, the dialog around it, and the text and password
 * fields. Child widgets without an accessor are looked up by object name, driven with synthetic
 * mouse and key events, and then checked for visibility, focus and errors. A field's validator
 * yields a message key, and the field shows the translated text. Tests that depend on keyboard
 * focus first wait until their window is exposed.
 */
#include "tarvo_messenger/key_flow.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "tarvo_messenger/l10n.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// A null optional means the text is valid; otherwise the value is the l10n key of the error, not
// its wording.
std::optional<QString> required(const QString& text) {
    return text.isEmpty() ? std::optional<QString>(u"account_contact_invalid"_s) : std::nullopt;
}

TEST(KeyFlowTest, CompactBelow700By600) {
    struct Case {
        QSize size;
        bool compact;
    };
    // Either side alone is enough to make a window compact, and the limits themselves still count
    // as roomy: 699x600 fails on width only, 700x599 on height only.
    const Case cases[] = {{{700, 600}, false}, {{699, 600}, true}, {{700, 599}, true}, {{1280, 720}, false}};
    for (const Case& c : cases)
        EXPECT_EQ(isCompactWindow(c.size), c.compact) << c.size.width() << "x" << c.size.height();
}

TEST(KeyFlowTest, FrameFollowsTheHostWindowAcrossTheThreshold) {
    QWidget window;
    window.resize(800, 800);
    window.show();
    KeyFlowFrame frame(&window);
    EXPECT_FALSE(frame.isCompact());
    EXPECT_EQ(frame.maximumSize(), QSize(580, 720));
    // Only the host is resized here, so the frame has to notice the change by itself.
    window.resize(699, 800);
    EXPECT_TRUE(frame.isCompact());
    // QWIDGETSIZE_MAX is Qt's value for "no maximum", so compact mode lifts the 580 by 720 cap
    // altogether.
    EXPECT_EQ(frame.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

TEST(KeyFlowTest, BusyFrameDisablesBackAndActionAndShowsTheBar) {
    QWidget window;
    KeyFlowFrame frame(&window);
    frame.show();
    auto* action = frame.findChild<QPushButton*>(u"keyFlowAction"_s);
    auto* back = frame.findChild<QToolButton*>(u"keyFlowBack"_s);
    auto* bar = frame.findChild<QProgressBar*>(u"keyFlowProgress"_s);
    EXPECT_FALSE(action->isVisible());  // no label: no action at all
    frame.setAction(u"Go"_s);
    frame.setBusy(true);
    EXPECT_TRUE(action->isVisible());
    EXPECT_FALSE(action->isEnabled());
    EXPECT_FALSE(back->isEnabled());
    EXPECT_TRUE(bar->isVisible());
    // Leaving the busy state must give back both buttons, or the frame would stay unusable after
    // the first operation.
    frame.setBusy(false);
    EXPECT_TRUE(action->isEnabled() && back->isEnabled());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(back->toolTip(), l10n::tr("key_back"));
}

TEST(KeyFlowTest, BusyDialogRefusesToClose) {
    QWidget window;
    KeyFlowDialog dialog(&window);
    dialog.open();
    dialog.setBusy(true);
    // QDialog also routes Escape through reject(), so refusing here keeps the dialog open for the
    // keyboard as well.
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    dialog.setBusy(false);
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
}

TEST(KeyFlowTest, EnterInAFieldNeverRunsTheBottomAction) {
    QWidget window;
    window.resize(800, 800);
    KeyFlowDialog dialog(&window);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    // The last constructor argument marks the final field of a form, which decides what Enter does
    // in it.
    auto* upper = new KeyTextField(u"s037"_s, required, false);
    auto* lower = new KeyPasswordField(u"s039"_s, required, true);
    column->addWidget(upper);
    column->addWidget(lower);
    dialog.frame()->setBody(body);
    dialog.frame()->setAction(u"Go"_s);
    int actions = 0;
    QObject::connect(dialog.frame(), &KeyFlowFrame::actionTriggered, [&] { ++actions; });
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Qt reports the main Return key and the keypad Enter as two different keys, so both are run.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        upper->edit()->setFocus();
        QTest::keyClick(upper->edit(), key);
        EXPECT_TRUE(lower->edit()->hasFocus()) << key;
        QTest::keyClick(lower->edit(), key);
        EXPECT_FALSE(lower->edit()->hasFocus()) << key;
        // With the focus dropped, a further Enter reaches the dialog itself.
        QTest::keyClick(&dialog, key);
    }
    // A QDialog normally clicks a default button on Enter, which would raise this count.
    EXPECT_EQ(actions, 0);
    EXPECT_TRUE(dialog.isVisible());
    // The action itself still answers Enter while it has the focus.
    auto* action = dialog.findChild<QPushButton*>(u"keyFlowAction"_s);
    action->setFocus();
    QTest::keyClick(action, Qt::Key_Return);
    EXPECT_EQ(actions, 1);
}

TEST(KeyFlowTest, PasswordFieldTogglesAndValidatesOnlyOnceTouched) {
    KeyPasswordField field(u"s039"_s, required, true);
    field.show();
    auto* toggle = field.findChild<QToolButton*>(u"keyPasswordToggle"_s);
    auto* error = field.findChild<QLabel*>(u"keyFieldError"_s);
    EXPECT_EQ(field.edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(toggle->toolTip(), l10n::tr("key_show_password"));
    EXPECT_FALSE(error->isVisible());  // never edited: no error yet
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(field.edit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(toggle->toolTip(), l10n::tr("key_hide_password"));
    QTest::keyClicks(field.edit(), u"x"_s);
    // Typing one character and deleting it leaves the field empty again but touched, so the rule
    // that was silent before now shows its error.
    QTest::keyClick(field.edit(), Qt::Key_Backspace);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), l10n::tr("account_contact_invalid"));
}

TEST(KeyFlowTest, ValidateFocusesTheFirstInvalidFieldAndRevealsIt) {
    QScrollArea area;
    area.resize(300, 200);
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    auto* spacer = new QWidget;
    // The spacer is three times the height of the area, so both fields start out of sight and the
    // form has to scroll.
    spacer->setFixedHeight(600);
    column->addWidget(spacer);
    auto* upper = new KeyTextField(u"s037"_s, required, false);
    auto* lower = new KeyPasswordField(u"s039"_s, required, true);
    column->addWidget(upper);
    column->addWidget(lower);
    area.setWidget(form);
    area.setWidgetResizable(true);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

    // Validation does not stop at the first failure: both fields get their error, while the focus
    // goes to the first invalid one in list order.
    EXPECT_FALSE(validateKeyForm({upper, lower}));
    EXPECT_TRUE(upper->errorKey() && lower->errorKey());
    EXPECT_TRUE(upper->edit()->hasFocus());
    // The scroll position is polled because it need not have changed yet when validateKeyForm
    // returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return area.verticalScrollBar()->value() > 0; }));
    // Position in the form minus scroll offset gives the place in the viewport, expected 30
    // percent down. With a viewport 198 pixels high that is 59.4, so 58 to 61 pass.
    const int top = upper->mapTo(form, QPoint(0, 0)).y() - area.verticalScrollBar()->value();
    EXPECT_NEAR(top, area.viewport()->height() * 0.3, 2);

    // Enter in a field that is not last moves on; in the last one it drops focus.
    QTest::keyClick(upper->edit(), Qt::Key_Return);
    EXPECT_TRUE(lower->edit()->hasFocus());
    QTest::keyClick(lower->edit(), Qt::Key_Return);
    EXPECT_FALSE(lower->edit()->hasFocus());

    upper->edit()->setText(u"a"_s);
    lower->edit()->setText(u"b"_s);
    EXPECT_TRUE(validateKeyForm({upper, lower}));
}

}  // namespace
}  // namespace tarvo
