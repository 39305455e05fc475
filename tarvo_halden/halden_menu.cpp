/*
 * Converts app-bar actions into plain entry values, draws them as rows in a bottom sheet, and
 * triggers the one the user picks. The data runs one way: haldenMenuEntries takes a snapshot of
 * the actions, HaldenMenuView builds buttons from it, and a tap comes back as chosen.
 * showHaldenMenu ties these together and holds the pick until the sheet has closed. Actions are
 * held through QPointer along the way, because they belong to others and may be deleted while the
 * sheet is open.
 */
#include "tarvo_halden/halden_menu.h"

#include <QAction>
#include <QCoroTask>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <memory>

#include "tarvo_messenger/shell/bottom_sheet.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/list_row.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kMaxSheetHeight = 0.8;
constexpr int kBottomSpace = 16;
constexpr int kItemIndent = 24;

// The null test must stay first, since the other tests use the pointer. Top-level actions and
// popup items both pass through here.
bool leftOut(const QAction* action) {
    return !action || action->isSeparator() || !action->isVisible() || qobject_cast<const QWidgetAction*>(action);
}

// An item that cannot be checked gets the chevron, whatever isChecked says; a checkable one shows
// its state at the time of conversion.
HaldenMenuItem menuItem(QAction* item, bool enabled) {
    HaldenMenuItem converted;
    converted.mark = !item->isCheckable() ? HaldenMenuItem::Mark::Chevron
                     : item->isChecked()  ? HaldenMenuItem::Mark::Ticked
                                          : HaldenMenuItem::Mark::Empty;
    converted.text = item->text();
    converted.enabled = enabled;
    converted.action = item;
    return converted;
}

ListRow* rowButton(const QIcon& icon, const QString& text, bool enabled, QWidget* parent) {
    auto* button = new ListRow(icon, parent);
    button->setHeadline(text);
    button->setEnabled(enabled);
    button->setAccessibleName(text);
    return button;
}

}  // namespace

// For example, Refresh, a separator and a popup holding A and a sub-menu B give two entries: a row
// for Refresh and a group with only A. A popup whose items are all left out still gives a group,
// with an empty list.
QList<HaldenMenuEntry> haldenMenuEntries(const QList<QAction*>& actions) {
    QList<HaldenMenuEntry> entries;
    for (QAction* action : actions) {
        if (leftOut(action)) continue;
        HaldenMenuEntry entry;
        // Top-level entries are named by tooltip, while popup items use their text. QAction falls
        // back to its text when no tooltip was set.
        entry.text = action->toolTip();
        entry.enabled = action->isEnabled();
        entry.action = action;
        if (QMenu* menu = action->menu()) {
            entry.kind = HaldenMenuEntry::Kind::Group;
            for (QAction* item : menu->actions()) {
                // Groups expand one level only, so an item that opens a menu of its own has no
                // place here.
                if (leftOut(item) || item->menu()) continue;
                entry.items.append(menuItem(item, entry.enabled));
            }
        }
        entries.append(entry);
    }
    return entries;
}

HaldenMenuView::HaldenMenuView(QString title, QList<HaldenMenuEntry> entries, QWidget* parent) : QWidget(parent) {
    setObjectName(u"haldenMenu"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(u"haldenMenuTitle"_s);
    setTextStyle(heading, TextStyle::TitleLarge);
    heading->setContentsMargins(kPageMargin, 0, kPageMargin, 8);
    layout->addWidget(heading);

    for (const HaldenMenuEntry& entry : entries) {
        if (entry.kind == HaldenMenuEntry::Kind::Row) {
            QIcon icon = entry.action ? entry.action->icon() : QIcon();
            auto* row = rowButton(icon, entry.text, entry.enabled, this);
            row->setObjectName(u"haldenMenuRow"_s);
            // The lambda keeps a guarded pointer: if the action is deleted while the sheet is up,
            // a tap does nothing.
            QPointer<QAction> action = entry.action;
            connect(row, &QPushButton::clicked, this, [this, action] {
                if (action) Q_EMIT chosen(action);
            });
            layout->addWidget(row);
            continue;
        }
        // A popup expands in place; its items are indented under it.
        auto* group = rowButton(materialIcon(Icon::Tune), entry.text, true, this);
        group->setObjectName(u"haldenMenuGroup"_s);
        group->setCheckable(true);
        group->setTrailingIcon(Icon::ExpandMore);
        connect(group, &QPushButton::toggled, group,
                [group](bool open) { group->setTrailingIcon(open ? Icon::ExpandLess : Icon::ExpandMore); });
        auto* items = new QWidget(this);
        items->setObjectName(u"haldenMenuItems"_s);
        auto* itemLayout = new QVBoxLayout(items);
        itemLayout->setContentsMargins(kItemIndent, 0, 0, 0);
        itemLayout->setSpacing(0);
        for (const HaldenMenuItem& item : entry.items) {
            const Icon mark = item.mark == HaldenMenuItem::Mark::Ticked  ? Icon::CheckBox
                              : item.mark == HaldenMenuItem::Mark::Empty ? Icon::CheckBoxOutlineBlank
                                                                         : Icon::ChevronRight;
            auto* row = rowButton(materialIcon(mark), item.text, item.enabled, items);
            row->setObjectName(u"haldenMenuItem"_s);
            QPointer<QAction> action = item.action;
            connect(row, &QPushButton::clicked, this, [this, action] {
                if (action) Q_EMIT chosen(action);
            });
            itemLayout->addWidget(row);
        }
        // Starts hidden to match the unchecked group button. From then on toggled drives both the
        // visibility and the arrow, so the two stay in step.
        items->setVisible(false);
        connect(group, &QPushButton::toggled, items, &QWidget::setVisible);
        layout->addWidget(group);
        layout->addWidget(items);
    }
}

// The title and the action list are taken by value because a coroutine keeps its parameters in its
// own frame; references could dangle across the wait.
QCoro::Task<void> showHaldenMenu(QWidget* context, QString title, QList<QAction*> actions) {
    if (!context) co_return;
    auto* sheet = new BottomSheet(context, kMaxSheetHeight);
    auto* view = new HaldenMenuView(std::move(title), haldenMenuEntries(actions));
    sheet->setBottomSpace(kBottomSpace);
    sheet->setContent(view);
    // The sheet closes first; the action runs once it is gone.
    auto picked = std::make_shared<QPointer<QAction>>();
    QObject::connect(view, &HaldenMenuView::chosen, sheet, [sheet, picked](QAction* action) {
        *picked = action;
        sheet->close();
    });
    co_await openSheet(sheet);
    // Null when the sheet was dismissed without a pick, or when the picked action was deleted in
    // the meantime; nothing runs then.
    if (QAction* action = *picked) action->trigger();
}

}  // namespace tarvo
