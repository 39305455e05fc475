/*
 * Draws a push button as a list row by hand, leaving clicks and keyboard handling to QPushButton.
 * The setters store the parts, updateText joins them into the button's text and tooltip, and
 * paintEvent draws from the stored parts, not from text(). The row's height depends only on
 * whether there is a supporting line.
 */
#include "tarvo_messenger/theme/list_row.h"

#include <QPainter>
#include <QStyleOption>
#include <algorithm>

#include "tarvo_messenger/theme/material_metrics.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

constexpr int kPadding = 16;
constexpr int kIconSize = 24;

}  // namespace

// The other constructor marks the leading room as taken; the body then corrects that. Without an
// icon the text starts at 16 px, with one at 16 + 24 + 16 = 56 px.
ListRow::ListRow(std::optional<Icon> leading, QWidget* parent)
    : ListRow(leading ? materialIcon(*leading) : QIcon(), parent) {
    m_hasLeading = leading.has_value();
}

ListRow::ListRow(const QIcon& leading, QWidget* parent) : QPushButton(parent), m_leading(leading), m_hasLeading(true) {
    setProperty("listItem", true);
    // Makes Qt repaint the row when the pointer enters or leaves, which the hover layer in
    // paintEvent depends on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ListRow::setHeadline(const QString& headline) {
    m_headline = headline;
    updateText();
}

void ListRow::setSupportingText(const QString& supporting) {
    m_supporting = supporting;
    updateText();
}

void ListRow::setTrailingIcon(std::optional<Icon> trailing) {
    m_trailing = trailing;
    // A repaint is enough: sizeHint counts room for two icons whether or not they are set.
    update();
}

void ListRow::updateText() {
    setText(m_supporting.isEmpty() ? m_headline : m_headline + u'\n' + m_supporting);
    setToolTip(m_supporting.isEmpty() ? QString() : text());
    // Adding or removing the supporting line changes the height, so the layout has to ask again.
    updateGeometry();
    update();
}

QSize ListRow::sizeHint() const {
    // The width is 4 * 16 + 2 * 24 = 112 px whatever the text, because long text is elided instead
    // of widening the row.
    return {kPadding * 4 + kIconSize * 2, m_supporting.isEmpty() ? kOneLineItem : kTwoLineItem};
}

QSize ListRow::minimumSizeHint() const {
    return sizeHint();
}

void ListRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    QColor ink = colors.color(QPalette::Active, QPalette::WindowText);
    QColor quiet = colors.color(QPalette::Active, QPalette::PlaceholderText);
    if (!isEnabled()) {
        ink.setAlphaF(kDisabledContentOpacity);
        quiet.setAlphaF(kDisabledContentOpacity);
    } else if (underMouse() || hasFocus() || isDown()) {
        QColor layer = ink;
        // A press shows a stronger layer than hover or focus, which look the same.
        layer.setAlphaF(isDown() ? kHoverOpacity * 1.5 : kHoverOpacity);
        painter.fillRect(rect(), layer);
    }
    int left = kPadding;
    int right = width() - kPadding;
    const qreal ratio = devicePixelRatioF();
    const QRect iconBox(0, (height() - kIconSize) / 2, kIconSize, kIconSize);
    if (m_hasLeading) {
        m_leading.paint(&painter, iconBox.translated(left, 0), Qt::AlignCenter,
                        isEnabled() ? QIcon::Normal : QIcon::Disabled);
        left += kIconSize + kPadding;
    }
    // The right edge moves inwards past the icon and its padding. In a row 300 px wide with both
    // icons it goes 284, 260, 244, which leaves 244 - 56 = 188 px for the text.
    if (m_trailing) {
        right -= kIconSize;
        painter.drawPixmap(iconBox.translated(right, 0), materialPixmap(*m_trailing, kIconSize, quiet, ratio));
        right -= kPadding;
    }
    const int textWidth = std::max(0, right - left);
    const QFont headlineFont = textStyleFont(TextStyle::BodyLarge, font());
    const QFont supportingFont = textStyleFont(TextStyle::BodyMedium, font());
    const QFontMetrics headlineMetrics(headlineFont);
    const QFontMetrics supportingMetrics(supportingFont);
    // Only the lines present count, so a lone headline is centred by itself.
    const int textHeight = headlineMetrics.height() + (m_supporting.isEmpty() ? 0 : supportingMetrics.height());
    int top = (height() - textHeight) / 2;
    painter.setFont(headlineFont);
    painter.setPen(ink);
    painter.drawText(QRect(left, top, textWidth, headlineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     headlineMetrics.elidedText(m_headline, Qt::ElideRight, textWidth));
    if (m_supporting.isEmpty()) return;
    top += headlineMetrics.height();
    painter.setFont(supportingFont);
    painter.setPen(quiet);
    painter.drawText(QRect(left, top, textWidth, supportingMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     supportingMetrics.elidedText(m_supporting, Qt::ElideRight, textWidth));
}

}  // namespace tarvo
