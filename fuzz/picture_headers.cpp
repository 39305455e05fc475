// Picture headers of downloaded, attached and embedded pictures, before decoding.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/posts/picture_headers.h"
#include "tarvo_messenger/posts/post_media.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    // A copy of exactly size bytes, so an over-read leaves the buffer.
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const std::optional<RasterSize> dimensions = rasterDimensions(bytes);
    if (dimensions && !rasterImage(bytes)) std::abort();
    if (previewableImage(bytes)) {
        if (!dimensions || dimensions->width == 0 || dimensions->height == 0 || dimensions->width > kMaxPictureSide ||
            dimensions->height > kMaxPictureSide || quint64(dimensions->width) * dimensions->height > kMaxPictureArea) {
            std::abort();
        }
    }
    try {
        checkFetchedPicture(bytes);
    } catch (const Error&) {
    }
    try {
        dataImageBytes(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes));
    } catch (const Error&) {
    }
    return 0;
}
