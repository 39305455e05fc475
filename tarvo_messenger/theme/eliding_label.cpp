/*
 * Paints a label's text elided to the current width on each repaint, so resizing needs no extra
 * work.
 */
#include "tarvo_messenger/theme/eliding_label.h"

#include <QPainter>
#include <QStyle>

namespace tarvo {

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // The text is drawn literally, so QLabel must not take one that looks like markup for rich
    // text when it measures.
    setTextFormat(Qt::PlainText);
    setToolTip(text);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidingLabel::minimumSizeHint() const {
    // Room for the ellipsis alone; the layout gives it what the row has.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()};
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    // Custom painting bypasses QLabel's own margin, so it is applied here.
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace tarvo
