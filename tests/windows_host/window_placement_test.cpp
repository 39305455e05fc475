#include "windows_host/window/window_placement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tarvo::windows_host {

void PrintTo(const PixelRect& rect, std::ostream* out) {
    *out << "(" << rect.x << ", " << rect.y << ", " << rect.width << " x " << rect.height << ")";
}

namespace {

struct ScaleCase {
    unsigned dpi;
    PixelRect logical;
    PixelRect expected;
};

TEST(WindowPlacement, ScalesTheRequestToTheMonitorDpi) {
    const PixelRect request = mainWindowRequest();
    ASSERT_EQ(request, (PixelRect{10, 10, 1280, 720}));

    const ScaleCase cases[] = {
        {96, request, {10, 10, 1280, 720}},
        {120, request, {12, 12, 1600, 900}},
        {144, request, {15, 15, 1920, 1080}},
        // 175 %: 17.5 is cut to 17, not rounded.
        {168, request, {17, 17, 2240, 1260}},
        {192, request, {20, 20, 2560, 1440}},
        // Below 96 DPI the window shrinks.
        {72, request, {7, 7, 960, 540}},
        // A monitor left of or above the primary one: cut toward zero, not down.
        {144, {-11, -7, 101, 3}, {-16, -10, 151, 4}},
    };
    for (const ScaleCase& c : cases) {
        EXPECT_EQ(scaleToDpi(c.logical, c.dpi), c.expected) << "at " << c.dpi << " DPI";
    }
}

TEST(WindowPlacement, DpiChangeRectangleBecomesOriginAndSize) {
    EXPECT_EQ(placementFromEdges(1930, 25, 3850, 1105), (PixelRect{1930, 25, 1920, 1080}));
    EXPECT_EQ(placementFromEdges(-1280, -200, 0, 520), (PixelRect{-1280, -200, 1280, 720}));
}

}  // namespace
}  // namespace tarvo::windows_host
