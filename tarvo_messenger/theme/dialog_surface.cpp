#include "tarvo_messenger/theme/dialog_surface.h"

#include <QDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <optional>

namespace tarvo {

namespace {

constexpr char kSurfaceMade[] = "dialogSurfaceMade";

QRegion roundedRegion(const QSize& size) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), kDialogRadius, kDialogRadius);
    return QRegion(path.toFillPolygon().toPolygon());
}

// Paints the rounded surface or keeps the mask in step with the size, and
// moves the window by its empty area. Presses reach it only where no child took them (a label, the margins).
class DialogSurface : public QObject {
public:
    DialogSurface(QDialog* dialog, SurfaceShape shape) : QObject(dialog), m_shape(shape) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = static_cast<QDialog*>(watched);
        switch (event->type()) {
            case QEvent::Show:
                if (!static_cast<QShowEvent*>(event)->spontaneous()) centre(dialog);
                return false;
            case QEvent::Hide:
                // Opened again, it is centred again unless the user placed it.
                if (!m_placedByUser) dialog->setAttribute(Qt::WA_Moved, false);
                return false;
            case QEvent::Paint:
                if (m_shape == SurfaceShape::Translucent) paintSurface(dialog);
                return false;
            case QEvent::Resize:
                if (m_shape == SurfaceShape::Masked) dialog->setMask(roundedRegion(dialog->size()));
                return false;
            case QEvent::MouseButtonPress:
                return press(dialog, static_cast<QMouseEvent*>(event));
            case QEvent::MouseMove:
                return drag(dialog, static_cast<QMouseEvent*>(event));
            case QEvent::MouseButtonRelease:
                m_grab.reset();
                return false;
            default:
                return false;
        }
    }

private:
    // A translucent window paints no background of its own, the style sheet's
    // neither: the surface goes under the children here, in the window colour
    // the style sheet gives dialogs.
    static void paintSurface(QDialog* dialog) {
        QPainter painter(dialog);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dialog->palette().window());
        painter.drawRoundedRect(QRectF(dialog->rect()), kDialogRadius, kDialogRadius);
    }

    // QDialog centres a window's frame as wide as its parent's frame; a
    // frameless one would sit that much above and left of the centre. Placed
    // here, after its size is fitted, it keeps the place (moved) when QDialog looks.
    static void centre(QDialog* dialog) {
        const QWidget* parent = dialog->parentWidget();
        if (!parent || !dialog->isWindow() || dialog->testAttribute(Qt::WA_Moved)) return;
        const QWidget* host = parent->window();
        QRect placed(QPoint(0, 0), dialog->size());
        placed.moveCenter(QRect(host->mapToGlobal(QPoint(0, 0)), host->size()).center());
        // Kept on the screen, as QDialog keeps it.
        const QRect screen = host->screen()->availableGeometry();
        placed.moveLeft(std::max(screen.left(), std::min(placed.left(), screen.right() + 1 - placed.width())));
        placed.moveTop(std::max(screen.top(), std::min(placed.top(), screen.bottom() + 1 - placed.height())));
        dialog->move(placed.topLeft());
    }

    bool press(QDialog* dialog, QMouseEvent* event) {
        if (event->button() != Qt::LeftButton || !dialog->isWindow()) return false;
        // The window system moves it where it can (Wayland allows no other way).
        QWindow* window = dialog->windowHandle();
        m_placedByUser = true;
        if (window && window->startSystemMove()) return true;
        m_grab = event->globalPosition().toPoint() - dialog->pos();
        return true;
    }

    bool drag(QDialog* dialog, QMouseEvent* event) {
        if (!m_grab || !(event->buttons() & Qt::LeftButton)) return false;
        dialog->move(event->globalPosition().toPoint() - *m_grab);
        return true;
    }

    SurfaceShape m_shape;
    // Where the pointer holds the window, from its top left, while dragged by hand.
    std::optional<QPoint> m_grab;
    bool m_placedByUser = false;
};

}  // namespace

SurfaceShape surfaceShapeFor(const QString& platformName) {
    return platformName == QLatin1String("xcb") ? SurfaceShape::Masked : SurfaceShape::Translucent;
}

void makeDialogSurface(QDialog* dialog) {
    if (dialog->property(kSurfaceMade).toBool()) return;
    dialog->setProperty(kSurfaceMade, true);
    const SurfaceShape shape = surfaceShapeFor(QGuiApplication::platformName());
    dialog->setWindowFlag(Qt::FramelessWindowHint);
    // Before the window exists: a translucent window needs a format with alpha.
    if (shape == SurfaceShape::Translucent) dialog->setAttribute(Qt::WA_TranslucentBackground);
    dialog->installEventFilter(new DialogSurface(dialog, shape));
}

}  // namespace tarvo
