#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace tarvo {

// A full page on black: the title bar with a back button, and the picture
// fitted whole and centred; the wheel zooms from 1 to 8 times, dragging pans.
// A picture that cannot be decoded shows "s177".
class ImageViewer : public QWidget {
    Q_OBJECT

public:
    ImageViewer(QByteArray bytes, QString title, QWidget* parent = nullptr);
    ~ImageViewer() override;

    double scale() const { return m_scale; }
    bool failed() const { return m_failed; }

Q_SIGNALS:
    // The back action was taken; whoever shows the page removes it.
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void showImage(QImage image);

    QImage m_image;
    QLabel* m_error = nullptr;
    double m_scale = 1;
    QPointF m_offset;
    QPoint m_dragFrom;
    bool m_failed = false;
};

// An inline preview: the picture decoded to 1024 pixels wide and fitted to the
// available width in a box of the header's aspect ratio; the text of
// failureKey in its place when it cannot be decoded (a file bubble says
// "file_error", a post "s177"). A click calls onOpen (the bubble opens the viewer).
class AttachmentImage : public QWidget {
    Q_OBJECT

public:
    AttachmentImage(QByteArray bytes, const char* failureKey, std::function<void()> onOpen, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    bool decoded() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
    double m_aspect = 1;  // width / height from the header
    bool m_failed = false;
    QLabel* m_error = nullptr;
    std::function<void()> m_onOpen;
};

}  // namespace tarvo
