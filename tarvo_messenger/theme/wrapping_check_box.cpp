/*
 * Lays out and paints a check box whose label wraps to the width it is given. geometryFor()
 * computes the box and label rectangles for a width, and the height calculation, hit test and
 * painting all use it, so they agree with one another. Its rectangles run left to right; hit
 * testing and painting mirror them for right-to-left layouts.
 */
#include "tarvo_messenger/theme/wrapping_check_box.h"

#include <QEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace tarvo {

namespace {

constexpr int kLabelFlags = Qt::TextWordWrap | Qt::AlignLeading | Qt::AlignTop;
// A label wider than this many average characters wraps even where there is room: long lines read badly.
constexpr int kPreferredLineChars = 60;

}  // namespace

// Preferred lets a layout shrink the widget below sizeHint(), which is when wrapping sets in.
WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::labelOffset() const {
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
}

WrappingCheckBox::Geometry WrappingCheckBox::geometryFor(int width) const {
    const QSize box(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this),
                    style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this));
    const QFontMetrics metrics = fontMetrics();
    // At least one pixel, so a width smaller than the label's offset still gives a valid
    // rectangle.
    const int labelWidth = std::max(1, width - labelOffset());
    // The height of 1 << 20 is just ample room; the measured text height is what counts.
    const QRect text = metrics.boundingRect(QRect(0, 0, labelWidth, 1 << 20), kLabelFlags, this->text());
    // The box is centred on the first line; a line taller than the box (Devanagari) pushes it down.
    const int line = metrics.height();
    // At most one of the two offsets is above zero. An 18 px box beside a 24 px line gets boxTop 3
    // and labelTop 0; beside a 14 px line, boxTop 0 and labelTop 2.
    const int boxTop = std::max(0, (line - box.height()) / 2);
    const int labelTop = std::max(0, (box.height() - line) / 2);
    return {QRect(QPoint(0, boxTop), box), QRect(labelOffset(), labelTop, labelWidth, text.height())};
}

QSize WrappingCheckBox::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int oneLine = metrics.horizontalAdvance(text()) + 1;
    // With 7 px average characters the label part stops at 420 px, and a longer text gets its
    // extra lines through heightForWidth().
    const int width = labelOffset() + std::min(oneLine, metrics.averageCharWidth() * kPreferredLineChars);
    return {width, heightForWidth(width)};
}

QSize WrappingCheckBox::minimumSizeHint() const {
    // The longest word, so no word is ever cut; the height follows the width (heightForWidth).
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word) + 1);
    // The cap is a third of the preferred line: at 7 px per character, 7 * 60 / 3 = 140 px.
    const int width = labelOffset() + std::min(widest, metrics.averageCharWidth() * kPreferredLineChars / 3);
    return {width, heightForWidth(width)};
}

bool WrappingCheckBox::hasHeightForWidth() const {
    return true;
}

int WrappingCheckBox::heightForWidth(int width) const {
    const Geometry geometry = geometryFor(width);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a 48 px label at top 0
    // has bottom 47 and needs height 48.
    return std::max(geometry.box.bottom(), geometry.label.bottom()) + 1;
}

bool WrappingCheckBox::hitButton(const QPoint& pos) const {
    const Geometry geometry = geometryFor(width());
    // Narrows the label to the text's real extent, so empty space beside a short label does not
    // toggle the box. Uniting it with the box keeps the gap between them clickable.
    const QRect label = fontMetrics().boundingRect(geometry.label, kLabelFlags, text());
    return QStyle::visualRect(layoutDirection(), rect(), geometry.box.united(label)).contains(pos);
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const Geometry geometry = geometryFor(width());
    QStyleOptionButton box = option;
    // In a right-to-left widget 200 px wide, an 18 px box at x 0 moves to x 182.
    box.rect = QStyle::visualRect(layoutDirection(), rect(), geometry.box);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);
    const QRect label = QStyle::visualRect(layoutDirection(), rect(), geometry.label);
    painter.drawItemText(label, kLabelFlags, palette(), isEnabled(), text(), QPalette::WindowText);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = painter.fontMetrics().boundingRect(label, kLabelFlags, text()).adjusted(-2, 0, 2, 0);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void WrappingCheckBox::changeEvent(QEvent* event) {
    QCheckBox::changeEvent(event);
    // Font and style determine the text and indicator sizes, so layouts must ask for the size
    // hints again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
}

}  // namespace tarvo
