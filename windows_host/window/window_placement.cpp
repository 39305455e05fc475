/*
 * Computes window rectangles with plain arithmetic and no system calls.
 */
#include "windows_host/window/window_placement.h"

namespace tarvo::windows_host {
namespace {

// The cast drops the fraction: at 120 DPI the scale is 1.25, so 10 becomes 12.5 and then 12.
int scaled(int logical, double scale) {
    return static_cast<int>(logical * scale);
}

}  // namespace

PixelRect mainWindowRequest() {
    return {10, 10, 1280, 720};
}

PixelRect scaleToDpi(const PixelRect& logical, unsigned dpi) {
    // Dividing as unsigned integers would turn 144 / 96 into 1 instead of 1.5.
    const double scale = static_cast<double>(dpi) / kBaseDpi;
    return {scaled(logical.x, scale), scaled(logical.y, scale), scaled(logical.width, scale),
            scaled(logical.height, scale)};
}

PixelRect placementFromEdges(int left, int top, int right, int bottom) {
    return {left, top, right - left, bottom - top};
}

}  // namespace tarvo::windows_host
