/*
 * Draws a three-quarter arc that the timer turns; hiding keeps the angle, so the turn resumes
 * where it stopped.
 */
#include "tarvo_messenger/timeline/progress_ring.h"

#include <QPainter>
#include <QTimer>

namespace tarvo {

namespace {

constexpr int kTickMs = 16;
constexpr int kStepDegrees = 8;
constexpr int kArcDegrees = 270;
constexpr qreal kStroke = 2.5;

}  // namespace

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("progressRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Qt's angles grow counter-clockwise, so subtracting turns the arc clockwise. Adding 360
        // first keeps % from a negative result: 2 becomes 354, not -6.
        m_angle = (m_angle + 360 - kStepDegrees) % 360;
        update();
    });
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::ButtonText), kStroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen is centred on the arc's path, so without the inset half the stroke would be cut off
    // at the edges.
    const qreal inset = kStroke;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // QPainter measures arcs in sixteenths of a degree.
    painter.drawArc(box, m_angle * 16, kArcDegrees * 16);
}

void ProgressRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer->start();
}

void ProgressRing::hideEvent(QHideEvent* event) {
    m_timer->stop();
    QWidget::hideEvent(event);
}

}  // namespace tarvo
