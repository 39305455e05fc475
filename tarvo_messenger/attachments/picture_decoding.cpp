/*
 * Reads a picture's size from its header on a worker thread and decodes it, scaled down when it is
 * too wide.
 */
#include "tarvo_messenger/attachments/picture_decoding.h"

#include <QBuffer>
#include <QCoroTask>
#include <QImageReader>

#include "message_pipeline/async/background.h"

namespace tarvo {

QCoro::Task<QImage> decodePicture(QByteArray bytes, int width) {
    std::function<QImage()> work = [bytes = std::move(bytes), width]() {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.isValid() && size.width() > width) {
            // A 4000x3000 picture at width 1024 becomes 1024x768; 64-bit arithmetic prevents
            // overflow, and very flat pictures keep one row.
            reader.setScaledSize(QSize(width, std::max(1, int(qint64(size.height()) * width / size.width()))));
        }
        return reader.read();
    };
    QImage image = co_await runOnWorker<QImage>(std::move(work));
    co_return image;
}

}  // namespace tarvo
