/*
 * Measures and paints list items whose text holds a headline and supporting lines separated by
 * line feeds. sizeHint and paint split the text with the same helper and use the same two fonts,
 * so the height reserved matches what is drawn. Other delegates can share the state layer
 * function, which needs only a painter and the item's option.
 */
#include "tarvo_messenger/theme/list_item_delegate.h"

#include <QIcon>
#include <QPainter>
#include <algorithm>

#include "tarvo_messenger/theme/material_metrics.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

constexpr int kPadding = 16;
constexpr int kIconSize = 24;
constexpr int kVerticalPadding = 8;

// Item heights by the number of lines, Material's one-, two- and three-line items.
int heightFor(qsizetype lines) {
    if (lines <= 1) return kOneLineItem;
    if (lines == 2) return kTwoLineItem;
    return kThreeLineItem;
}

struct Lines {
    QString headline;
    QStringList supporting;
};

// Splitting keeps empty parts, so an empty text still yields an empty headline and counts as one
// line.
Lines linesOf(const QModelIndex& index) {
    QStringList lines = index.data(Qt::DisplayRole).toString().split(u'\n');
    Lines split;
    split.headline = lines.isEmpty() ? QString() : lines.takeFirst();
    split.supporting = lines;
    return split;
}

}  // namespace

QSize ListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Lines lines = linesOf(index);
    const QFontMetrics headline(textStyleFont(TextStyle::BodyLarge, option.font));
    const QFontMetrics supporting(textStyleFont(TextStyle::BodyMedium, option.font));
    const int text = headline.height() + int(lines.supporting.size()) * supporting.height() + 2 * kVerticalPadding;
    // The line count sets a minimum height; larger fonts or more than three lines make the item
    // grow past it.
    return {option.rect.width(), std::max(text, heightFor(1 + lines.supporting.size()))};
}

void ListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QPalette& colors = option.palette;
    const QRect rect = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool enabled = option.state & QStyle::State_Enabled;
    // Colours come from the Active group, so the text does not change when the window loses focus.
    QColor ink = colors.color(QPalette::Active, QPalette::WindowText);
    // Painted first, so that the icon and the text lie on top of the layer.
    paintListStateLayer(painter, option);
    int left = rect.left() + kPadding;
    const auto icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) {
        icon.paint(painter, QRect(left, rect.center().y() - kIconSize / 2, kIconSize, kIconSize), Qt::AlignCenter,
                   enabled ? QIcon::Normal : QIcon::Disabled);
        left += kIconSize + kPadding;
    }
    // In an item 300 px wide at x 0 with an icon, left is 16 + 24 + 16 = 56 and the text gets 299
    // - 16 - 56 = 227 px. An item too narrow gets 0, not a negative width.
    const int width = std::max(0, rect.right() - kPadding - left);
    const Lines lines = linesOf(index);
    const QFont headlineFont = textStyleFont(TextStyle::BodyLarge, option.font);
    const QFont supportingFont = textStyleFont(TextStyle::BodyMedium, option.font);
    const QFontMetrics headline(headlineFont);
    const QFontMetrics supporting(supportingFont);
    // The headline and its supporting lines are centred as one block; top then moves down line by
    // line.
    int top = rect.center().y() - (headline.height() + int(lines.supporting.size()) * supporting.height()) / 2;
    painter->setFont(headlineFont);
    painter->setPen(ink);
    painter->drawText(QRect(left, top, width, headline.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      headline.elidedText(lines.headline, Qt::ElideRight, width));
    top += headline.height();
    painter->setFont(supportingFont);
    painter->setPen(colors.color(QPalette::Active, QPalette::PlaceholderText));
    for (const QString& line : lines.supporting) {
        painter->drawText(QRect(left, top, width, supporting.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          supporting.elidedText(line, Qt::ElideRight, width));
        top += supporting.height();
    }
    painter->restore();
}

void paintListStateLayer(QPainter* painter, const QStyleOptionViewItem& option) {
    if (!(option.state & QStyle::State_Enabled) || !(option.state & (QStyle::State_MouseOver | QStyle::State_Selected)))
        return;
    QColor layer = option.palette.color(QPalette::Active, QPalette::WindowText);
    // Selection wins where an item is both selected and hovered, so the two layers do not add up.
    layer.setAlphaF(option.state & QStyle::State_Selected ? kSelectedOpacity : kHoverOpacity);
    painter->fillRect(option.rect, layer);
}

}  // namespace tarvo
