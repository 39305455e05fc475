#pragma once

namespace tarvo {

// Width math of a message bubble, kept apart from painting so it can be
// tested alone. Lengths are logical pixels.
class BubbleLayout {
public:
    // No ordinary bubble is ever wider than this.
    static constexpr int kMaxWidth = 360;
    // Share of the row a bubble may take on narrow panes, so the side it
    // belongs to stays readable.
    static constexpr double kMaxRowShare = 0.7;

    // The widest an ordinary bubble may be in a row `available` wide.
    static int maxWidth(int available);
    // The bubble's width: as wide as its content wants (`preferred`), up to
    // the cap; a wide one (channel posts) takes the whole row.
    static int width(int available, int preferred, bool wide);
};

}  // namespace tarvo
