/*
 * Decodes picture bytes off the caller's path and paints them, either in a viewer with zoom and
 * drag or as a clickable preview inside a bubble. Both widgets go through decodeInto(), paint
 * nothing until the image arrives and take a null image as failure, which shows their error label.
 * fitted() gives both the picture's place in the widget; the viewer then applies m_scale and
 * m_offset on top.
 */
#include "tarvo_messenger/attachments/image_viewer.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/attachments/picture_decoding.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/picture_headers.h"
#include "tarvo_messenger/posts/post_media.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

constexpr double kMaxZoom = 8;
constexpr int kViewerDecodeWidth = 4096;

// deliver captures a bare this in both callers, so owner must be checked after the wait and before
// the call.
QCoro::Task<void> decodeInto(QPointer<QWidget> owner, QByteArray bytes, int width,
                             std::function<void(QImage)> deliver) {
    QImage image = co_await decodePicture(std::move(bytes), width);
    if (owner) deliver(std::move(image));
}

// Centres the largest rectangle with the image's proportions in box, enlarging small images too.
// An 800 x 600 image in a 400 x 400 box becomes 400 x 300, starting 50 below the top; an empty
// image gives an empty rectangle.
QRectF fitted(const QSizeF& image, const QRectF& box) {
    if (image.isEmpty()) return {};
    const QSizeF size = image.scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

}  // namespace

ImageViewer::ImageViewer(QByteArray bytes, QString title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imageViewer"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* bar = new QHBoxLayout;
    // White on the black viewer.
    auto* back = makeIconButton(Icon::ArrowBack, "s082", QStringLiteral("viewerBack"), this);
    back->setIcon(materialIcon(Icon::ArrowBack, QColor(Qt::white)));
    connect(back, &QToolButton::clicked, this, &ImageViewer::closed);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("viewerTitle"));
    setTextStyle(heading, TextStyle::TitleLarge);
    bar->addWidget(back);
    bar->addWidget(heading, 1);
    layout->addLayout(bar);
    m_error = new QLabel(l10n::tr("s177"), this);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->hide();
    layout->addStretch(1);
    layout->addWidget(m_error);
    layout->addStretch(1);
    // Bytes that do not pass are never given to the decoder; the null image brings up the error
    // text at once.
    if (!previewableImage(bytes)) {
        showImage({});
        return;
    }
    launch(this, decodeInto(this, std::move(bytes), kViewerDecodeWidth, [this](QImage i) { showImage(std::move(i)); }),
           {});
}

ImageViewer::~ImageViewer() = default;

void ImageViewer::showImage(QImage image) {
    m_image = std::move(image);
    m_failed = m_image.isNull();
    m_error->setVisible(m_failed);
    update();
}

void ImageViewer::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF base = fitted(QSizeF(m_image.size()), QRectF(rect()));
    // Zoom multiplies the fitted size, not the image's own: a 400 x 300 fit at scale 2 is drawn
    // 800 x 600 around the widget's centre, then moved by m_offset.
    const QSizeF size = base.size() * m_scale;
    const QRectF target(rect().center() - QPointF(size.width() / 2, size.height() / 2) + m_offset, size);
    painter.drawImage(target, m_image);
}

void ImageViewer::wheelEvent(QWheelEvent* event) {
    // One step in and one step out cancel, as 1.25 * 0.8 = 1.
    const double factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
    m_scale = std::clamp(m_scale * factor, 1.0, kMaxZoom);
    // At the fitted size dragging is off, so a leftover offset would keep the picture off centre
    // with no way to move it back.
    if (m_scale == 1.0) m_offset = {};
    update();
}

void ImageViewer::mousePressEvent(QMouseEvent* event) {
    m_dragFrom = event->position().toPoint();
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event) {
    if (m_scale <= 1.0) return;
    const QPoint at = event->position().toPoint();
    // Adds the distance since the last event and then moves the starting point along. A press at x
    // 10 with moves to 15 and 22 adds 5 and 7, 12 in all.
    m_offset += QPointF(at - m_dragFrom);
    m_dragFrom = at;
    update();
}

AttachmentImage::AttachmentImage(QByteArray bytes, const char* failureKey, std::function<void()> onOpen,
                                 QWidget* parent)
    : QWidget(parent), m_onOpen(std::move(onOpen)) {
    setObjectName(QStringLiteral("attachmentImage"));
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag layouts would not ask heightForWidth(), and the height would not follow
    // the bubble's width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The size is taken from the bytes before decoding, so the layout can reserve the right height
    // early: 800 x 600 gives 4/3. The height test prevents a division by zero.
    if (const std::optional<RasterSize> size = rasterDimensions(bytes); size && size->height > 0) {
        m_aspect = double(size->width) / size->height;
    }
    m_error = new QLabel(l10n::tr(failureKey), this);
    m_error->setObjectName(QStringLiteral("pictureError"));
    m_error->hide();
    launch(this,
           decodeInto(this, std::move(bytes), kDecodedPictureWidth,
                      [this](QImage image) {
                          m_image = std::move(image);
                          m_failed = m_image.isNull();
                          m_error->setVisible(m_failed);
                          // A failure replaces the picture's height with that of the error label,
                          // so the layout has to ask again.
                          updateGeometry();
                          update();
                      }),
           {});
}

// With an aspect of 4/3 a width of 320 gives a height of 240.
int AttachmentImage::heightForWidth(int width) const {
    return m_failed ? m_error->sizeHint().height() : int(width / m_aspect);
}

QSize AttachmentImage::sizeHint() const {
    return QSize(320, heightForWidth(320));
}

void AttachmentImage::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fitted(QSizeF(m_image.size()), QRectF(rect())), m_image);
}

// A click does nothing while the picture is still being decoded or after that failed.
void AttachmentImage::mouseReleaseEvent(QMouseEvent*) {
    if (!m_image.isNull() && m_onOpen) m_onOpen();
}

}  // namespace tarvo
