#pragma once

namespace tarvo::windows_host {

// Dots per inch at which logical pixels equal physical ones.
inline constexpr unsigned kBaseDpi = 96;

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The main window's origin and size in logical pixels.
PixelRect mainWindowRequest();

// Logical → physical pixels on a monitor of the given DPI; each product is cut toward zero,
// so 144 DPI turns (10, 10, 1280, 720) into (15, 15, 1920, 1080).
PixelRect scaleToDpi(const PixelRect& logical, unsigned dpi);

// The placement carried by a DPI change: left, top, right and bottom edges → origin and size.
PixelRect placementFromEdges(int left, int top, int right, int bottom);

}  // namespace tarvo::windows_host
