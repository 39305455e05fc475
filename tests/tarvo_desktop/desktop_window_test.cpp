#include "tarvo_desktop/desktop_window.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(WidgetDesktopWindowTest, ABlockedCloseBecomesARequestAndTheWindowStays) {
    QWidget widget;
    WidgetDesktopWindow window(widget);
    int requests = 0;
    QObject::connect(&window, &DesktopWindow::closeRequested, [&requests] { ++requests; });
    window.resize(QSize(1100, 760));
    window.setMinimumSize(QSize(420, 560));
    window.show();

    window.setCloseBlocked(true);
    EXPECT_FALSE(widget.close());
    EXPECT_TRUE(widget.isVisible());
    EXPECT_EQ(requests, 1);

    window.setCloseBlocked(false);
    EXPECT_TRUE(widget.close());
    EXPECT_FALSE(widget.isVisible());
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(widget.size(), QSize(1100, 760));
    EXPECT_EQ(widget.minimumSize(), QSize(420, 560));
}

TEST(WidgetDesktopWindowTest, DestroyClosesEvenABlockedWindowAndAnnouncesTheEnd) {
    QWidget widget;
    WidgetDesktopWindow window(widget);
    int ends = 0;
    QObject::connect(&window, &WidgetDesktopWindow::ended, [&ends] { ++ends; });
    window.show();
    window.setCloseBlocked(true);
    window.destroy();
    EXPECT_FALSE(widget.isVisible());
    EXPECT_EQ(ends, 1);
}

// Runs the event loop until what is queued now has run.
void settle() {
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    ASSERT_TRUE(QTest::qWaitFor([&ran] { return ran; }, 5000));
}

bool activate(QWidget& widget) {
    widget.activateWindow();
    return QTest::qWaitFor([&widget] { return QGuiApplication::focusWindow() == widget.windowHandle(); }, 5000);
}

TEST(WidgetDesktopWindowTest, TheProgramHasTheFocusOnlyWhileItsWindowOrOneOfItsDialogsIsActive) {
    QWidget widget;
    WidgetDesktopWindow window(widget);
    QStringList events;
    QObject::connect(&window, &DesktopWindow::focusGained, [&events] { events << u"gained"_s; });
    QObject::connect(&window, &DesktopWindow::focusLost, [&events] { events << u"lost"_s; });
    widget.show();
    ASSERT_TRUE(activate(widget));
    settle();
    events.clear();

    // A dialog is a top-level window of its own: the main window is not
    // active while it is, yet the user is in the program.
    QDialog dialog(&widget);
    dialog.show();
    ASSERT_TRUE(activate(dialog));
    settle();
    EXPECT_FALSE(events.contains(u"lost"_s));
    ASSERT_TRUE(activate(widget));
    dialog.close();
    settle();
    EXPECT_FALSE(events.contains(u"lost"_s));
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last(), u"gained"_s);

    // A window that is not the program's (no dialog of its main window) takes the focus away.
    QWidget stranger;
    stranger.show();
    events.clear();
    ASSERT_TRUE(activate(stranger));
    settle();
    EXPECT_EQ(events, QStringList{u"lost"_s});
    ASSERT_TRUE(activate(widget));
    settle();
    EXPECT_EQ(events.last(), u"gained"_s);
}

}  // namespace
}  // namespace tarvo
