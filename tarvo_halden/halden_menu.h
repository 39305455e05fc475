#pragma once

#include <QCoroFwd>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;

namespace tarvo {

// One entry of the menu sheet, converted from an app-bar action.
struct HaldenMenuItem {
    enum class Mark { Chevron, Ticked, Empty };
    Mark mark = Mark::Chevron;
    // The item's own text.
    QString text;
    // The popup's, not the item's: a disabled popup disables all of its items.
    bool enabled = true;
    QPointer<QAction> action;
};

struct HaldenMenuEntry {
    // Row: a button run directly. Group: a popup, expanded into its items.
    enum class Kind { Row, Group };
    Kind kind = Kind::Row;
    // The button's tooltip.
    QString text;
    bool enabled = true;
    // The row's action; a group's popup action.
    QPointer<QAction> action;
    QList<HaldenMenuItem> items;
};

// The menu sheet's entries for the app bar's actions, in their order: a
// plain action is a row; an action with a menu is a group of that menu's
// plain and checkable items. Separators, widget actions, sub-menus and hidden
// actions are left out.
QList<HaldenMenuEntry> haldenMenuEntries(const QList<QAction*>& actions);

// The sheet's body: the title, then one row per entry; groups expand on a
// tap. A tap on an enabled row or item reports chosen(action), which the sheet
// runs after it has closed.
class HaldenMenuView : public QWidget {
    Q_OBJECT
public:
    HaldenMenuView(QString title, QList<HaldenMenuEntry> entries, QWidget* parent = nullptr);

Q_SIGNALS:
    void chosen(QAction* action);
};

// Shows the menu sheet over context's window (at most 80 % of its height)
// and waits until it closes; the chosen action runs after the sheet is gone.
QCoro::Task<void> showHaldenMenu(QWidget* context, QString title, QList<QAction*> actions);

}  // namespace tarvo
