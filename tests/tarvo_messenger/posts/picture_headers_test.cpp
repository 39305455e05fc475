/*
 * Holds rasterImage, rasterDimensions and previewableImage to hand-built PNG, JPEG, WebP and GIF
 * bytes. The first recognises a signature, the second reads a size, and the third also applies
 * size limits. The samples come from picture_samples and are cut, patched or joined here to reach
 * the refusals. A size that can be read but breaks a limit is still reported, so the two answers
 * are checked separately.
 */
#include "tarvo_messenger/posts/picture_headers.h"

#include <gtest/gtest.h>

#include "tests/tarvo_messenger/posts/picture_samples.h"

namespace tarvo {
namespace {

using namespace test::pictures;

// One input with both answers expected of it; size is empty when no dimensions can be read.
struct SizeCase {
    const char* name;
    QByteArray bytes;
    std::optional<RasterSize> size;
    bool previewable;
};

TEST(PictureHeaders, MeasuresAndBoundsEveryFormat) {
    const QByteArray animated = webpVp8x(10, 10, 0x02);
    // The area limit falls between two rows: 8192 x 1953 is 15,998,976 pixels and passes, 8192 x
    // 1954 is 16,007,168 and fails. 8193 x 1 is tiny in area, so it fails on its width alone.
    const std::vector<SizeCase> cases = {
        {"png area at bound", png(8192, 1953), RasterSize{8192, 1953}, true},
        {"png area past bound", png(8192, 1954), RasterSize{8192, 1954}, false},
        {"png width past bound", png(8193, 1), RasterSize{8193, 1}, false},
        {"png zero width", png(0, 10), RasterSize{0, 10}, false},
        {"png 23 bytes", png(10, 10).left(23), std::nullopt, false},
        {"png without IHDR", QByteArray(png(10, 10)).replace(12, 4, "IHDX"), std::nullopt, false},
        {"jpeg baseline", jpeg(0xC0, 640, 480), RasterSize{640, 480}, true},
        {"jpeg progressive", jpeg(0xC2, 8, 6), RasterSize{8, 6}, true},
        {"jpeg scan before frame", jpegScanFirst(), std::nullopt, false},
        {"jpeg segment length 1", jpegShortSegment(), std::nullopt, false},
        {"jpeg frame cut short", jpeg(0xC0, 640, 480).left(10), std::nullopt, false},
        {"jpeg only signature", QByteArray("\xFF\xD8\xFF", 3), std::nullopt, false},
        {"webp still VP8X", webpVp8x(300, 200, 0x00), RasterSize{300, 200}, true},
        {"webp animated VP8X", animated, std::nullopt, false},
        {"webp lossy", webpVp8(320, 240), RasterSize{320, 240}, true},
        {"webp lossless", webpVp8l(1000, 2), RasterSize{1000, 2}, true},
        {"webp 29 bytes", webpVp8(320, 240).left(29), std::nullopt, false},
        {"gif", QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00", 16), std::nullopt, false},
        {"empty", QByteArray(), std::nullopt, false},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rasterDimensions(c.bytes), c.size);
        EXPECT_EQ(previewableImage(c.bytes), c.previewable);
    }
}

// The shortest accepted lengths are 8 bytes for PNG, 3 for JPEG and 12 for WebP, where "WEBP"
// ends. GIF is refused even with its whole signature.
TEST(PictureHeaders, SignatureNeedsItsFullLength) {
    EXPECT_TRUE(rasterImage(png(1, 1).left(8)));
    EXPECT_FALSE(rasterImage(png(1, 1).left(7)));
    EXPECT_TRUE(rasterImage(QByteArray("\xFF\xD8\xFF", 3)));
    EXPECT_FALSE(rasterImage(QByteArray("\xFF\xD8", 2)));
    EXPECT_TRUE(rasterImage(webpVp8(1, 1).left(12)));
    EXPECT_FALSE(rasterImage(webpVp8(1, 1).left(11)));
    EXPECT_FALSE(rasterImage(QByteArray("GIF89a")));
}

// Every prefix of a valid header is read without running past its end (the
// sanitizer build turns an over-read into a failure).
TEST(PictureHeaders, EveryPrefixIsSafe) {
    // Each sample is exactly as long as its check needs.
    for (const QByteArray& full :
         {png(5, 5).left(24), jpeg(0xC1, 5, 5), webpVp8x(5, 5, 0), webpVp8(5, 5), webpVp8l(5, 5)}) {
        // The loop stops one byte short of the full sample, so the last refusal and the acceptance
        // after it pin the exact length needed.
        for (qsizetype n = 0; n < full.size(); ++n) {
            const QByteArray prefix(full.constData(), n);  // a copy: no slack after the end
            EXPECT_FALSE(previewableImage(prefix)) << n;
        }
        EXPECT_TRUE(previewableImage(full));
    }
}

TEST(PictureHeaders, JpegSkipsSegmentsAndFillBytes) {
    QByteArray bytes("\xFF\xD8", 2);
    // The length 16 counts its own two bytes, which leaves the 14 bytes of payload added next.
    bytes += QByteArray("\xFF\xE0\x00\x10", 4);  // APP0 of 16
    bytes += QByteArray(14, 'x');
    bytes += QByteArray("\xFF\xFF\xFF\xD0", 4);  // fill, then a lone RST0
    // Dropping the first two bytes removes the sample's own SOI, so its frame marker follows RST0
    // directly.
    bytes += jpeg(0xC0, 33, 44).mid(2);
    EXPECT_EQ(rasterDimensions(bytes), (RasterSize{33, 44}));
}

}  // namespace
}  // namespace tarvo
