#pragma once

#include <QListView>
#include <QPointer>
#include <QString>

class QMenu;

namespace tarvo {

// The member list of the community info page over a CommunityMemberModel:
// one delegate paints every row (id, role and, where the viewer may change
// the role, a "more" button), so a community of thousands costs no widget per
// member. The role menu is made only when asked for: a click on the button, a
// right click, the menu key, or Enter or Space on the current row.
class CommunityMemberList : public QListView {
    Q_OBJECT
public:
    explicit CommunityMemberList(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    // A few rows' height; the list grows up to all its rows where the page
    // gives it room, and scrolls the rest.
    QSize sizeHint() const override;

    // Where the "more" button of a row is drawn, in viewport coordinates; empty
    // for a row without one.
    QRect roleButtonRect(const QModelIndex& index) const;
    // The role menu now open, if any.
    QMenu* openMenu() const;

Q_SIGNALS:
    // role: "admin" or "member".
    void roleChosen(const QString& userId, const QString& role);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    qint64 rowsHeight(qint64 rows) const;
    // Caps the height at all rows, so a short list leaves no blank below it.
    void fitRows();
    void showRoleMenu(const QModelIndex& index, const QPoint& viewportPosition);

    QPointer<QMenu> m_menu;
};

}  // namespace tarvo
