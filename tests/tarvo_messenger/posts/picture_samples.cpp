/*
 * Builds the byte strings that the picture header tests read, field by field from small integer
 * writers. PNG and JPEG fields are written high byte first, WebP fields low byte first, on top of
 * a shared 20-byte RIFF start. Only realPng goes through Qt's encoder; the others stop after the
 * header.
 */
#include "tests/tarvo_messenger/posts/picture_samples.h"

#include <QBuffer>
#include <QImage>

namespace tarvo::test::pictures {

namespace {
void be32(QByteArray& b, quint32 v) {
    for (int shift : {24, 16, 8, 0}) b += char((v >> shift) & 0xFF);
}
void be16(QByteArray& b, quint32 v) {
    b += char((v >> 8) & 0xFF);
    b += char(v & 0xFF);
}
// Writes the low bytes of v, lowest first; WebP needs widths of 2, 3 and 4 bytes.
void le(QByteArray& b, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += char((v >> (8 * i)) & 0xFF);
}
// Both length fields are fixed and do not follow what the caller appends. The chunk name must have
// four characters to keep the 20 bytes.
QByteArray riff(const char* chunk) {
    QByteArray b("RIFF");
    le(b, 100, 4);
    b += "WEBP";
    b += chunk;
    le(b, 10, 4);
    return b;  // 20 bytes
}
}  // namespace

QByteArray png(quint32 width, quint32 height) {
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    be32(b, 13);
    b += "IHDR";
    be32(b, width);
    be32(b, height);
    b += QByteArray("\x08\x06\x00\x00\x00", 5);
    return b;
}

// The segment length 17 covers itself, the precision byte, both sizes and the ten filler bytes, so
// the sample ends with its segment at 21 bytes. Height comes before width.
QByteArray jpeg(unsigned char frameMarker, quint16 width, quint16 height) {
    QByteArray b("\xFF\xD8\xFF", 3);
    b += char(frameMarker);
    be16(b, 17);
    b += char(8);
    be16(b, height);
    be16(b, width);
    b += QByteArray(10, '\x01');
    return b;
}

// The complete frame after the scan marker is there to show that reading stops at the scan.
QByteArray jpegScanFirst() {
    QByteArray b("\xFF\xD8\xFF\xDA", 4);
    be16(b, 8);
    b += jpeg(0xC0, 10, 10).mid(2);
    return b;
}

QByteArray jpegShortSegment() {
    QByteArray b("\xFF\xD8\xFF\xE1", 4);
    be16(b, 1);
    b += jpeg(0xC0, 10, 10).mid(2);
    return b;
}

// Sizes are stored less one in three bytes each, so both must be at least 1.
QByteArray webpVp8x(quint32 width, quint32 height, unsigned char flags) {
    QByteArray b = riff("VP8X");
    b += char(flags);
    b += QByteArray(3, '\0');
    le(b, width - 1, 3);
    le(b, height - 1, 3);
    return b;
}

QByteArray webpVp8(quint16 width, quint16 height) {
    QByteArray b = riff("VP8 ");
    b += QByteArray(3, '\0');
    b += QByteArray("\x9D\x01\x2A", 3);
    le(b, width | 0xC000u, 2);  // the scaling bits are not part of the size
    le(b, height, 2);
    return b;
}

// Width less one takes the low 14 bits and height less one starts at bit 14: 1000 x 2 packs to 999
// + 16384 = 17383.
QByteArray webpVp8l(quint32 width, quint32 height) {
    QByteArray b = riff("VP8L");
    b += char(0x2F);
    le(b, (width - 1) | ((height - 1) << 14), 4);
    b += QByteArray(5, '\0');
    return b;
}

QByteArray realPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace tarvo::test::pictures
