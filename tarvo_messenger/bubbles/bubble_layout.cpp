/*
 * Computes bubble widths: rows of 515 pixels and up reach the 360 cap, while a 300 pixel row
 * allows floor(300 * 0.7) = 210.
 */
#include "tarvo_messenger/bubbles/bubble_layout.h"

#include <algorithm>
#include <cmath>

namespace tarvo {

int BubbleLayout::maxWidth(int available) {
    const int share = static_cast<int>(std::floor(std::max(0, available) * kMaxRowShare));
    return std::min(kMaxWidth, share);
}

int BubbleLayout::width(int available, int preferred, bool wide) {
    const int row = std::max(0, available);
    if (wide) return row;
    // std::clamp needs its lower bound not above the upper; maxWidth never goes below 0.
    return std::clamp(preferred, 0, maxWidth(row));
}

}  // namespace tarvo
