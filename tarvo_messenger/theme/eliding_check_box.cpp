/*
 * Paints a check box with its label elided to the room the style leaves, while text() stays whole.
 */
#include "tarvo_messenger/theme/eliding_check_box.h"

#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace tarvo {

ElidingCheckBox::ElidingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setToolTip(text);
    // Ignored lets a layout squeeze the box below its label's width, down to minimumSizeHint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize ElidingCheckBox::minimumSizeHint() const {
    return {style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this), QCheckBox::minimumSizeHint().height()};
}

void ElidingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style knows where the label starts beside the indicator, so eliding uses its rectangle.
    const QRect label = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    option.text = fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, label.width()));
    painter.drawControl(QStyle::CE_CheckBox, option);
}

}  // namespace tarvo
