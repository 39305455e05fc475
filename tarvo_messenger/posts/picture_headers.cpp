/*
 * Recognises a picture's format from its first bytes and reads the stated size without decoding. A
 * preview check asks for the dimensions, which first requires a known signature and then hands the
 * bytes to the reader for that format. Each reader returns nothing when the header is cut short or
 * inconsistent, and the preview check treats that as a refusal. Nothing is kept between calls.
 */
#include "tarvo_messenger/posts/picture_headers.h"

#include <cstring>

namespace tarvo {

namespace {

constexpr unsigned char kPngSignature[] = {137, 80, 78, 71, 13, 10, 26, 10};

// Callers check the bounds first; these never see an offset past the end.
quint8 byteAt(const QByteArray& b, qsizetype i) {
    // Plain char may be signed, and then 0xFF would read as -1 and fail every marker comparison.
    return static_cast<quint8>(b[i]);
}
quint32 bigEndian32(const QByteArray& b, qsizetype i) {
    // Widened before shifting, since a byte of 128 or more moved up 24 bits would overflow int.
    // Bytes 0, 0, 4, 0 give 1024.
    return (quint32(byteAt(b, i)) << 24) | (quint32(byteAt(b, i + 1)) << 16) | (quint32(byteAt(b, i + 2)) << 8) |
           quint32(byteAt(b, i + 3));
}
quint32 bigEndian16(const QByteArray& b, qsizetype i) {
    return (quint32(byteAt(b, i)) << 8) | quint32(byteAt(b, i + 1));
}
quint32 littleEndian16(const QByteArray& b, qsizetype i) {
    return quint32(byteAt(b, i)) | (quint32(byteAt(b, i + 1)) << 8);
}
quint32 littleEndian24(const QByteArray& b, qsizetype i) {
    return littleEndian16(b, i) | (quint32(byteAt(b, i + 2)) << 16);
}
quint32 littleEndian32(const QByteArray& b, qsizetype i) {
    return littleEndian24(b, i) | (quint32(byteAt(b, i + 3)) << 24);
}
// Unlike the number readers, this checks its own bounds. Four characters are compared, so the
// space in "VP8 " counts.
bool tagAt(const QByteArray& b, qsizetype i, const char* tag) {
    return b.size() >= i + 4 && std::memcmp(b.constData() + i, tag, 4) == 0;
}

bool isPng(const QByteArray& b) {
    return b.size() >= 8 && std::memcmp(b.constData(), kPngSignature, 8) == 0;
}
bool isJpeg(const QByteArray& b) {
    return b.size() >= 3 && byteAt(b, 0) == 0xFF && byteAt(b, 1) == 0xD8 && byteAt(b, 2) == 0xFF;
}
bool isWebp(const QByteArray& b) {
    return b.size() >= 12 && tagAt(b, 0, "RIFF") && tagAt(b, 8, "WEBP");
}

// 0xC4, 0xC8 and 0xCC lie in the same range but start no frame. Taking 0xC4, a Huffman table, for
// one would read table data as a size.
bool isFrameMarker(quint8 marker) {
    switch (marker) {
        case 0xC0:
        case 0xC1:
        case 0xC2:
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            return true;
        default:
            return false;
    }
}

std::optional<RasterSize> pngSize(const QByteArray& b) {
    // Eight signature bytes, a four-byte length and the tag come before the width at 16 and the
    // height at 20, which ends at 24.
    if (b.size() < 24 || !tagAt(b, 12, "IHDR")) return std::nullopt;
    return RasterSize{bigEndian32(b, 16), bigEndian32(b, 20)};
}

std::optional<RasterSize> jpegSize(const QByteArray& b) {
    const qsizetype size = b.size();
    // Starts after the two-byte start marker. For FF E0 00 10 at 2, the marker is at 3 and the
    // length is 16, so the next segment begins at 3 + 1 + 16 = 20.
    qsizetype pos = 2;
    while (size - pos >= 4) {
        if (byteAt(b, pos) != 0xFF) return std::nullopt;
        while (pos < size && byteAt(b, pos) == 0xFF) ++pos;
        if (pos >= size) return std::nullopt;
        const quint8 marker = byteAt(b, pos);
        // Image end or scan data reached before any frame: compressed data follows a scan header,
        // so the segment walk cannot go on.
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        // These markers stand alone; reading a length after them would misplace every later
        // segment.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            ++pos;
            continue;
        }
        if (pos + 2 >= size) return std::nullopt;
        const quint32 length = bigEndian16(b, pos + 1);
        // The segment runs from the length field to pos + 1 + length.
        if (length < 2 || pos + 1 + qsizetype(length) > size) return std::nullopt;
        if (isFrameMarker(marker)) {
            // Eight covers the length itself, precision, height, width and component count. Height
            // is stored before width, hence the order of offsets below.
            if (length < 8) return std::nullopt;
            return RasterSize{bigEndian16(b, pos + 6), bigEndian16(b, pos + 4)};
        }
        pos += 1 + qsizetype(length);
    }
    return std::nullopt;
}

std::optional<RasterSize> webpSize(const QByteArray& b) {
    // One check serves all branches: the furthest reads, three bytes at 27 and two at 28, both end
    // at 30.
    if (b.size() < 30) return std::nullopt;
    if (tagAt(b, 12, "VP8X")) {
        if (byteAt(b, 20) & 0x02) return std::nullopt;  // animated
        // Sides are stored less one: bytes FF 03 00 are 1023, meaning 1024 pixels.
        return RasterSize{1 + littleEndian24(b, 24), 1 + littleEndian24(b, 27)};
    }
    if (tagAt(b, 12, "VP8 ")) {
        if (byteAt(b, 23) != 0x9D || byteAt(b, 24) != 0x01 || byteAt(b, 25) != 0x2A) return std::nullopt;
        // The top two bits hold a scaling hint, so 0x4280 masks to 0x0280, or 640.
        return RasterSize{littleEndian16(b, 26) & 0x3FFF, littleEndian16(b, 28) & 0x3FFF};
    }
    if (tagAt(b, 12, "VP8L")) {
        if (byteAt(b, 20) != 0x2F) return std::nullopt;
        const quint32 bits = littleEndian32(b, 21);
        // Two 14-bit fields, each less one: 7848575 holds 639 and 479, giving 640 by 480.
        return RasterSize{1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF)};
    }
    return std::nullopt;
}

}  // namespace

bool rasterImage(const QByteArray& bytes) {
    return isPng(bytes) || isJpeg(bytes) || isWebp(bytes);
}

std::optional<RasterSize> rasterDimensions(const QByteArray& bytes) {
    if (!rasterImage(bytes)) return std::nullopt;
    // The signature has already matched, so the first byte exists and is enough to tell the three
    // formats apart.
    switch (byteAt(bytes, 0)) {
        case 137:
            return pngSize(bytes);
        case 0xFF:
            return jpegSize(bytes);
        default:
            return webpSize(bytes);
    }
}

bool previewableImage(const QByteArray& bytes) {
    const std::optional<RasterSize> size = rasterDimensions(bytes);
    if (!size || size->width == 0 || size->height == 0) return false;
    if (size->width > kMaxPictureSide || size->height > kMaxPictureSide) return false;
    // Sides within the limit can still exceed the area: 8192 by 1953 passes with 15,998,976
    // pixels, 8192 by 1954 does not.
    return quint64(size->width) * size->height <= kMaxPictureArea;
}

}  // namespace tarvo
