#include "tarvo_messenger/theme/dialog_surface.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "tarvo_messenger/connect/server_settings.h"
#include "tarvo_messenger/safety/consent_dialog.h"
#include "tarvo_messenger/shell/confirm_dialog.h"
#include "tarvo_messenger/theme/theme_style.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

constexpr quint32 kSurface = 0xFFECE6F0;
constexpr quint32 kPage = 0xFFFEF7FF;

// Styled dialogs are drawn by the application style sheet, as in the program.
class DialogSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Theme theme;
        theme.colors.surface = kPage;
        theme.colors.surfaceContainerHigh = kSurface;
        theme.colors.onSurface = 0xFF1D1B20;
        applyTheme(theme);
    }
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

// A dialog open over its window; the task that opened it, where one did.
struct Opened {
    QPointer<QDialog> dialog;
    std::optional<QCoro::Task<bool>> asking;
};

// The corners are cut out of the window, the surface fills the rest.
void expectRoundedSurface(QDialog* dialog) {
    const QPoint corners[] = {{0, 0},
                              {dialog->width() - 1, 0},
                              {0, dialog->height() - 1},
                              {dialog->width() - 1, dialog->height() - 1},
                              {4, 4}};
    // Inside the 24 px padding, clear of the corners: only the surface is there.
    const QPoint surface(dialog->width() / 2, 2);
    if (surfaceShapeFor(QGuiApplication::platformName()) == SurfaceShape::Translucent) {
        EXPECT_TRUE(dialog->testAttribute(Qt::WA_TranslucentBackground));
        const QImage shot = dialog->grab().toImage();
        for (const QPoint& corner : corners)
            EXPECT_EQ(qAlpha(shot.pixel(corner)), 0) << corner.x() << "," << corner.y();
        EXPECT_EQ(shot.pixel(surface), kSurface);
    } else {
        for (const QPoint& corner : corners) EXPECT_FALSE(dialog->mask().contains(corner));
        EXPECT_TRUE(dialog->mask().contains(surface));
    }
}

// Confirm questions, the consent and a form open as frameless rounded
// surfaces, modal, centred within their window, and Escape rejects them.
TEST_F(DialogSurfaceTest, StyledDialogsAreFramelessRoundedSurfacesOverTheirWindow) {
    struct Case {
        const char* name;
        std::function<Opened(QWidget*)> open;
    };
    auto transport = std::make_shared<ApiTransport>(u"https://chat.example"_s, u"token"_s);
    const Case cases[] = {
        {"confirm",
         [](QWidget* window) {
             Opened opened;
             opened.asking.emplace(
                 confirmQuestion(window, {u"leaveQuestion"_s, u"Leave the group?"_s,
                                          u"You can join again when invited."_s, u"Cancel"_s, u"Leave"_s}));
             opened.dialog = window->findChild<QDialog*>(u"leaveQuestion"_s);
             return opened;
         }},
        {"consent",
         [transport](QWidget* window) {
             auto* dialog = new ConsentDialog(
                 transport, u"v7"_s, true, [](const QUrl&) {}, window);
             dialog->open();
             return Opened{dialog, std::nullopt};
         }},
        {"form",
         [](QWidget* window) {
             auto* dialog = new ServerSettingsDialog(u"https://chat.example"_s, window);
             dialog->open();
             return Opened{dialog, std::nullopt};
         }},
    };
    // The offscreen screen is 800 x 600: the dialog is placed within it.
    const QRect windows[] = {{100, 20, 420, 560}, {0, 0, 800, 600}};
    for (const Case& c : cases) {
        for (const QRect& place : windows) {
            SCOPED_TRACE(std::string(c.name) + " over " + std::to_string(place.width()));
            QWidget window;
            window.setGeometry(place);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            Opened opened = c.open(&window);
            QDialog* dialog = opened.dialog;
            ASSERT_TRUE(dialog);
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));

            EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
            EXPECT_TRUE(dialog->isWindow());
            EXPECT_TRUE(dialog->isModal());
            expectRoundedSurface(dialog);
            const QRect within(window.mapToGlobal(QPoint(0, 0)), window.size());
            EXPECT_TRUE(within.contains(dialog->frameGeometry()));
            const QPoint offCentre = dialog->frameGeometry().center() - within.center();
            EXPECT_LE(std::abs(offCentre.x()), 2);
            EXPECT_LE(std::abs(offCentre.y()), 2);

            // Escape reaches the dialog from whichever of its children has the focus.
            QTest::keyClick(dialog, Qt::Key_Escape);
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
            if (opened.asking) {
                EXPECT_FALSE(test::await(std::move(*opened.asking)));
            }
            delete opened.dialog;
        }
    }
}

// Without a title bar the surface moves the window by its empty area; a
// press on a control is the control's.
TEST_F(DialogSurfaceTest, DraggingTheEmptyAreaMovesTheDialog) {
    QWidget window;
    window.setGeometry(0, 0, 800, 600);
    window.show();
    auto* dialog = new ServerSettingsDialog(u"https://chat.example"_s, &window);
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    const QPoint start = dialog->pos();
    const QPoint grip(dialog->width() / 2, 8);
    QTest::mousePress(dialog, Qt::LeftButton, {}, grip);
    QTest::mouseMove(dialog, grip + QPoint(30, 20));
    QTest::mouseRelease(dialog, Qt::LeftButton, {}, grip + QPoint(30, 20));
    EXPECT_EQ(dialog->pos(), start + QPoint(30, 20));
    // After the release, moving the pointer leaves it where it is.
    QTest::mouseMove(dialog, grip);
    EXPECT_EQ(dialog->pos(), start + QPoint(30, 20));
    delete dialog;
}

}  // namespace
}  // namespace tarvo
