#pragma once

#include <QStyledItemDelegate>

namespace tarvo {

// Draws an item of a plain list as a Material list item: its decoration as
// the leading icon, the first line of its text as the headline and the other
// lines as supporting text beneath, with the state layers of hover and
// selection. Heights: 56 px for one line, 72 for two, 88 for three.
class ListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Paints an item's hover or selection state layer over its rect: the content
// colour at Material's opacities, nothing for a disabled item. Every list
// delegate draws its states through this, so all lists respond alike.
void paintListStateLayer(QPainter* painter, const QStyleOptionViewItem& option);

}  // namespace tarvo
