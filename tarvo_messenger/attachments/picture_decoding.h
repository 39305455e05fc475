#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QImage>

namespace tarvo {

// Decodes picture bytes on a worker, scaled to width (never larger than the
// picture itself). A null image when the bytes cannot be decoded. Callers
// check the header (previewableImage) first.
QCoro::Task<QImage> decodePicture(QByteArray bytes, int width);

}  // namespace tarvo
