/*
 * Turns mouse and keyboard input on the list into three requests: open a row, show its actions, go
 * back. A left press on a row starts a one-shot timer, and that timer carries the state of the
 * gesture: while it runs, a release still counts as a click; once it fires, the press has become a
 * long press; a drag stops it, and the release then does nothing.
 */
#include "tarvo_messenger/directory/directory_list_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "tarvo_messenger/directory/directory_row_delegate.h"

namespace tarvo {

namespace {

constexpr int kLongPressMs = 500;
constexpr int kDragSlop = 8;

}  // namespace

DirectoryListView::DirectoryListView(DirectoryRowDelegate* delegate, QWidget* parent)
    : QListView(parent), m_delegate(delegate), m_longPress(new QTimer(this)) {
    // setItemDelegate does not take ownership, so the view becomes the delegate's parent and
    // deletes it with itself.
    delegate->setParent(this);
    setItemDelegate(delegate);
    setUniformItemSizes(true);  // lets the view skip measuring every row
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, &DirectoryListView::longPressed);
}

void DirectoryListView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    m_pressConsumed = false;
    m_pressPosition = event->position().toPoint();
    // Other buttons and presses on empty space leave the timer off, so their release opens
    // nothing. A row released after 200 ms is opened; one held for 500 ms asks for its actions.
    if (event->button() == Qt::LeftButton && indexAt(m_pressPosition).isValid()) m_longPress->start();
}

void DirectoryListView::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: 5 right and 3 down makes 8 and is still a press, 5
    // right and 4 down makes 9 and ends it.
    if ((event->position().toPoint() - m_pressPosition).manhattanLength() > kDragSlop) m_longPress->stop();
    QListView::mouseMoveEvent(event);
}

void DirectoryListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    // Must be read before the stop below, which would erase the evidence that the press was short
    // and not dragged.
    const bool pressing = m_longPress->isActive();
    m_longPress->stop();
    if (event->button() != Qt::LeftButton || m_pressConsumed || !pressing) return;
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    // Even a movement within the slop can cross a row border; press and release have to hit the
    // same row.
    if (!index.isValid() || index != indexAt(m_pressPosition)) return;
    if (m_delegate->look().menuButton && m_delegate->menuButtonRect(visualRect(index)).contains(position)) {
        Q_EMIT rowActionsRequested(index.row(), viewport()->mapToGlobal(position));
        return;
    }
    Q_EMIT rowOpened(index.row());
}

void DirectoryListView::longPressed() {
    const QModelIndex index = indexAt(m_pressPosition);
    if (!index.isValid()) return;
    // Set before the signal, so the release that ends the hold cannot also open the row, even if
    // it arrives while a slot is still running.
    m_pressConsumed = true;
    Q_EMIT rowActionsRequested(index.row(), viewport()->mapToGlobal(m_pressPosition));
}

void DirectoryListView::contextMenuEvent(QContextMenuEvent* event) {
    // A request from the keyboard has no meaningful pointer position, so it applies to the current
    // row and is placed at that row's centre.
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid()) return;
    const QPoint local = event->reason() == QContextMenuEvent::Mouse ? event->pos() : visualRect(index).center();
    Q_EMIT rowActionsRequested(index.row(), viewport()->mapToGlobal(local));
}

void DirectoryListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (currentIndex().isValid()) Q_EMIT rowOpened(currentIndex().row());
            return;
        case Qt::Key_Escape:
            Q_EMIT backRequested();
            return;
        default:
            QListView::keyPressEvent(event);
    }
}

}  // namespace tarvo
