#pragma once

namespace tarvo {

// Material's state layers and disabled opacities, over the content colour.
inline constexpr double kHoverOpacity = 0.08;
inline constexpr double kPressedOpacity = 0.10;
inline constexpr double kSelectedOpacity = 0.12;
inline constexpr double kDisabledContainerOpacity = 0.12;
inline constexpr double kDisabledContentOpacity = 0.38;

// List items of one, two and three lines.
inline constexpr int kOneLineItem = 56;
inline constexpr int kTwoLineItem = 72;
inline constexpr int kThreeLineItem = 88;

}  // namespace tarvo
