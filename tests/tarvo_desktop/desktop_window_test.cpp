#include "tarvo_desktop/desktop_window.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace tarvo {
namespace {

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

}  // namespace
}  // namespace tarvo
