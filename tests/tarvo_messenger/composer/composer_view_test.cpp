/*
 * Puts the composer widget on top of a real controller and checks both directions: typed keys must
 * reach the controller's state, and text inserted or cleared by the controller must show in the
 * field. The chat key given to makeComposer decides which buttons are visible.
 */
#include "tarvo_messenger/composer/composer.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include "tests/support/async.h"
#include "tests/tarvo_messenger/composer/composer_fixture.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

class ComposerViewTest : public ComposerFixture {
protected:
    ComposerViewTest() { pairUp(true); }
};

TEST_F(ComposerViewTest, ControlsFollowTheChat) {
    struct Case {
        QString key;
        bool attach, voice;
    };
    // Cloud and dh chats offer files and voice; the otp chat and the bare address key offer
    // neither.
    const std::vector<Case> cases{{u"@"_s + kComposerCloudChat, true, true},
                                  {u"@"_s + kDhChat, true, true},
                                  {u"@"_s + kComposerOtpChat, false, false},
                                  {u"bob"_s, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        makeComposer(c.key);
        Composer view(*composer);
        // Needed for the button checks, as isVisible is false for any child of a hidden widget.
        view.show();
        EXPECT_TRUE(view.isVisible());
        EXPECT_EQ(view.findChild<QToolButton*>(u"composerAttach"_s)->isVisible(), c.attach);
        EXPECT_EQ(view.findChild<QToolButton*>(u"composerVoice"_s)->isVisible(), c.voice);
        composer->insertText(u"x😀"_s);
        EXPECT_EQ(view.textField()->toPlainText(), u"x😀"_s);
        // The position counts UTF-16 units: one for "x" and two for the emoji, so 3.
        EXPECT_EQ(view.textField()->textCursor().position(), 3);
        composer.reset();
    }
}

TEST_F(ComposerViewTest, EnterSendsAndShiftEnterBreaksTheLine) {
    makeComposer(u"@"_s + kDhChat);
    Composer view(*composer);
    view.show();
    QPlainTextEdit* field = view.textField();
    field->setFocus();
    QTest::keyClicks(field, u"hi"_s);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, u"there"_s);
    EXPECT_EQ(composer->state().text, u"hi\nthere"_s);
    QTest::keyClick(field, Qt::Key_Return);
    // Sending is asynchronous, so the cleared field is the sign that it has finished and the
    // outbox can be counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->toPlainText().isEmpty(); }, 3000));
    EXPECT_EQ(outbox().size(), 1u);
    EXPECT_FALSE(field->toPlainText().contains(u'\n'));
}

}  // namespace
}  // namespace tarvo::test
