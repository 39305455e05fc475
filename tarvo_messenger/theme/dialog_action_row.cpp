/*
 * Lays out dialog buttons in lines that wrap to the width given. One routine, arrange, both
 * measures and places: heightForWidth runs it without applying, setGeometry runs it on the real
 * rectangle, so the height promised and the lines placed follow the same breaking rule. The layout
 * owns the items added to it and deletes those still held when it is destroyed.
 */
#include "tarvo_messenger/theme/dialog_action_row.h"

#include <QRect>
#include <QWidget>
#include <algorithm>

namespace tarvo {

namespace {

// Between buttons on a line and between lines, and above the row.
constexpr int kGap = 8;

}  // namespace

DialogActionRow::DialogActionRow(Side side) : m_side(side) {
    setContentsMargins(0, kGap, 0, 0);
    setSpacing(kGap);
}

// takeAt gives null once the list is empty, which ends the loop. Deleting a layout item does not
// delete the widget it wraps.
DialogActionRow::~DialogActionRow() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void DialogActionRow::addItem(QLayoutItem* item) {
    m_items.append(item);
}

int DialogActionRow::count() const {
    return int(m_items.size());
}

QLayoutItem* DialogActionRow::itemAt(int index) const {
    // Qt walks a layout by raising the index until it gets null, so an index out of range is an
    // ordinary call.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* DialogActionRow::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations DialogActionRow::expandingDirections() const {
    return {};
}

bool DialogActionRow::hasHeightForWidth() const {
    return true;
}

int DialogActionRow::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize DialogActionRow::sizeHint() const {
    // Everything on one line.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    const QMargins margins = contentsMargins();
    // Three shown buttons of 80, 100 and 60 px need 240 + 2 * 8 = 256 px; max keeps an empty row
    // from subtracting a gap.
    width += std::max(0, shown - 1) * spacing() + margins.left() + margins.right();
    return {width, height + margins.top() + margins.bottom()};
}

QSize DialogActionRow::minimumSize() const {
    // One button a line.
    int width = 0;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty()) width = std::max(width, item->sizeHint().width());
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), heightForWidth(width + margins.left() + margins.right())};
}

void DialogActionRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int DialogActionRow::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty()) shown.append(item);
    const bool fromEnd = m_side == Side::End;
    // At the end, lines are filled from the last button backwards, so the
    // confirming action always stays at the bottom right; at the start, from
    // the first button on.
    if (fromEnd) std::reverse(shown.begin(), shown.end());
    QList<QList<QLayoutItem*>> lines;
    int lineWidth = 0;
    for (QLayoutItem* item : shown) {
        const int width = std::min(item->sizeHint().width(), area.width());
        // With 200 px and End, the buttons 80, 100, 60 are taken as 60, 100, 80: 60 + 8 + 100 =
        // 168 fits, 168 + 8 + 80 = 256 does not, so the first button gets a line of its own, moved
        // to the top by the reversal below.
        if (lines.isEmpty() || lineWidth + spacing() + width > area.width()) {
            lines.append(QList<QLayoutItem*>());
            lineWidth = width;
        } else {
            lineWidth += spacing() + width;
        }
        lines.last().append(item);
    }
    if (fromEnd) std::reverse(lines.begin(), lines.end());
    int y = area.top();
    for (const QList<QLayoutItem*>& line : lines) {
        int height = 0;
        for (const QLayoutItem* item : line) height = std::max(height, item->sizeHint().height());
        // Each line is laid out from its aligned edge inwards.
        int x = fromEnd ? area.right() + 1 : area.left();
        for (QLayoutItem* item : line) {
            const int width = std::min(item->sizeHint().width(), area.width());
            if (fromEnd) x -= width;
            if (apply) item->setGeometry(QRect(x, y, width, height));
            x += fromEnd ? -spacing() : width + spacing();
        }
        y += height + spacing();
    }
    // The loop adds a gap after the last line too; it is taken off here.
    const int used = lines.isEmpty() ? 0 : y - spacing() - area.top();
    return used + contentsMargins().top() + contentsMargins().bottom();
}

}  // namespace tarvo
