#pragma once

#include <QListView>
#include <QPoint>

class QTimer;

namespace tarvo {

class DirectoryRowDelegate;

// A virtualised list of directory rows: one delegate paints every row.
// A click or Enter opens a row; a right click, a long press, the menu key or
// the row's "more" button asks for its actions; Esc asks to go back.
class DirectoryListView : public QListView {
    Q_OBJECT
public:
    explicit DirectoryListView(DirectoryRowDelegate* delegate, QWidget* parent = nullptr);

    // Room left free below the last row (for a floating button).
    void setBottomSpace(int pixels) { setViewportMargins(0, 0, 0, pixels); }

Q_SIGNALS:
    void rowOpened(int row);
    void rowActionsRequested(int row, const QPoint& globalPosition);
    void backRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void longPressed();

    DirectoryRowDelegate* m_delegate;
    QTimer* m_longPress;
    QPoint m_pressPosition;
    bool m_pressConsumed = false;
};

}  // namespace tarvo
