#include "tarvo_messenger/bubbles/bubble_layout.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(BubbleLayoutTest, GrowsWithItsContentUpToTheCap) {
    struct Case {
        int available;
        int preferred;
        bool wide;
        int expected;
    };
    const Case cases[] = {
        {784, 120, false, 120},                            // a short text keeps its own width
        {784, 2400, false, 360},                           // a long one wraps at the cap, not at the pane's width
        {784, 360, false, 360},  {400, 2400, false, 280},  // a narrow pane leaves room on the other side
        {400, 200, false, 200},  {784, 120, true, 784},    // channel posts take the whole row
        {0, 120, false, 0},      {-5, 120, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BubbleLayout::width(c.available, c.preferred, c.wide), c.expected)
            << c.available << " " << c.preferred << " " << c.wide;
        EXPECT_LE(BubbleLayout::width(c.available, c.preferred, false), BubbleLayout::kMaxWidth);
    }
}

}  // namespace
}  // namespace tarvo
