#pragma once

#include <QByteArray>
#include <optional>

namespace tarvo {

// Width and height in pixels as a picture's header states them.
struct RasterSize {
    quint32 width = 0;
    quint32 height = 0;
    friend bool operator==(const RasterSize&, const RasterSize&) = default;
};

// Header checks run on raw bytes before any decoding. They read only the bytes
// given, never past them, and allocate nothing from what a header claims.
inline constexpr quint32 kMaxPictureSide = 8192;
inline constexpr quint64 kMaxPictureArea = 16000000;

// The bytes begin like a PNG, JPEG or WebP file.
bool rasterImage(const QByteArray& bytes);
// The stated size, or nothing when the header cannot be read (animated WebP
// included). A JPEG is measured from its first frame marker.
std::optional<RasterSize> rasterDimensions(const QByteArray& bytes);
// A raster picture of 1 to 8192 pixels a side and at most 16,000,000 pixels.
bool previewableImage(const QByteArray& bytes);

}  // namespace tarvo
