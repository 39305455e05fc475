/*
 * A layout for a single widget that caps its width and centres what room is left, plus the list
 * page built on it. Size questions are passed to the one held item, with the cap applied to the
 * preferred width and to the width that wrapped text is measured at, so the answers match what
 * setGeometry() later gives.
 */
#include "tarvo_messenger/theme/centred_column.h"

#include <QBoxLayout>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace tarvo {

CentredColumn::CentredColumn(QWidget* column, int maxWidth) : m_maxWidth(maxWidth) {
    if (column->objectName().isEmpty()) column->setObjectName(QString::fromLatin1(kPageColumnName));
    setContentsMargins(0, 0, 0, 0);
    // addWidget() wraps the column in a layout item and hands it to addItem(), which fills m_item.
    addWidget(column);
}

CentredColumn::~CentredColumn() {
    // Deletes the layout item only; the widget belongs to its parent widget.
    delete m_item;
}

void CentredColumn::addItem(QLayoutItem* item) {
    // One column only; a second item would have nowhere to go.
    Q_ASSERT(!m_item);
    m_item = item;
}

int CentredColumn::count() const {
    return m_item ? 1 : 0;
}

QLayoutItem* CentredColumn::itemAt(int index) const {
    return index == 0 ? m_item : nullptr;
}

QLayoutItem* CentredColumn::takeAt(int index) {
    if (index != 0) return nullptr;
    // The caller now owns the item; clearing m_item keeps the destructor from deleting it again.
    return std::exchange(m_item, nullptr);
}

Qt::Orientations CentredColumn::expandingDirections() const {
    return m_item ? m_item->expandingDirections() : Qt::Orientations{};
}

bool CentredColumn::hasHeightForWidth() const {
    return m_item && m_item->hasHeightForWidth();
}

int CentredColumn::heightForWidth(int width) const {
    // Wrapped text is measured at the width the column will have.
    return m_item ? m_item->heightForWidth(std::min(width, m_maxWidth)) : 0;
}

QSize CentredColumn::sizeHint() const {
    return m_item ? m_item->sizeHint().boundedTo(QSize(m_maxWidth, QWIDGETSIZE_MAX)) : QSize();
}

QSize CentredColumn::minimumSize() const {
    return m_item ? m_item->minimumSize() : QSize();
}

void CentredColumn::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (!m_item) return;
    const int width = std::min(rect.width(), m_maxWidth);
    // In a rect 1000 wide with a limit of 840, the column starts 80 from the left; at 600 it fills
    // the width with no offset.
    m_item->setGeometry(QRect(rect.left() + (rect.width() - width) / 2, rect.top(), width, rect.height()));
}

// The page must have no layout yet, since a widget takes only one.
void layOutListPage(QWidget* page, QWidget* bar, QLayout* head, QWidget* list, QLayout* foot) {
    auto* column = new QWidget(page);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addLayout(head);
    columnLayout->addWidget(list, 1);
    columnLayout->addLayout(foot);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addLayout(new CentredColumn(column), 1);
}

}  // namespace tarvo
