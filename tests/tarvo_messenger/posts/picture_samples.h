#pragma once

#include <QByteArray>

// Minimal picture headers for tests: just the bytes the header checks read.
namespace tarvo::test::pictures {

QByteArray png(quint32 width, quint32 height);
// SOI, then a frame segment of the given marker.
QByteArray jpeg(unsigned char frameMarker, quint16 width, quint16 height);
QByteArray jpegScanFirst();
QByteArray jpegShortSegment();
QByteArray webpVp8x(quint32 width, quint32 height, unsigned char flags);
QByteArray webpVp8(quint16 width, quint16 height);
QByteArray webpVp8l(quint32 width, quint32 height);
// A real PNG of the given size, decodable by Qt.
QByteArray realPng(int width, int height);

}  // namespace tarvo::test::pictures
