/*
 * Builds a bubble's action buttons and the matching context menu from one set of callbacks,
 * m_actions. Reply and report are decided at construction; share and copy have their buttons made
 * up front and are shown or hidden by setTextActions, which also changes what contextMenu offers
 * from then on. menuOpen and menuClosed let the owner keep the tools visible while the report menu
 * is up.
 */
#include "tarvo_messenger/bubbles/bubble_tools.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/material_icons.h"

namespace tarvo {

namespace {

// The compact icon buttons of a bubble: 18 px icons.
constexpr int kToolIconSize = 18;

QToolButton* toolButton(Icon icon, const char* tipKey, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setProperty("bubbleTool", true);
    button->setIcon(materialIcon(icon));
    button->setIconSize(QSize(kToolIconSize, kToolIconSize));
    button->setAutoRaise(true);
    const QString tip = l10n::tr(tipKey);
    button->setToolTip(tip);
    // The button has no text, so the tooltip's words also serve as its name for a screen reader.
    button->setAccessibleName(tip);
    return button;
}

QAction* addEntry(QMenu* menu, const char* key, const QString& name, const std::function<void()>& run) {
    QAction* action = menu->addAction(l10n::tr(key));
    action->setObjectName(name);
    // run is captured by copy, so the entry keeps its callback even if m_actions changes while the
    // menu is open.
    QObject::connect(action, &QAction::triggered, menu, [run] { run(); });
    return action;
}

}  // namespace

BubbleTools::BubbleTools(BubbleActions actions, QWidget* parent) : QWidget(parent), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("bubbleTools"));
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    if (m_actions.reply) {
        auto* reply = toolButton(Icon::Reply, "tools_reply", QStringLiteral("replyButton"), this);
        connect(reply, &QToolButton::clicked, this, [this] { m_actions.reply(); });
        row->addWidget(reply);
    }
    m_share = toolButton(Icon::Share, "share_message", QStringLiteral("shareMessage"), this);
    connect(m_share, &QToolButton::clicked, this, [this] {
        if (m_actions.share) m_actions.share();
    });
    row->addWidget(m_share);
    m_copy = toolButton(Icon::ContentCopy, "s173", QStringLiteral("copyMessage"), this);
    connect(m_copy, &QToolButton::clicked, this, [this] {
        if (m_actions.copy) m_actions.copy();
    });
    row->addWidget(m_copy);
    // Both buttons must exist by now; this hides the ones whose callback is empty.
    setTextActions(m_actions.share, m_actions.copy);
    if (m_actions.report) {
        auto* menuButton = toolButton(Icon::Flag, "safety_title", QStringLiteral("reportMenu"), this);
        menuButton->setPopupMode(QToolButton::InstantPopup);
        m_reportMenu = new QMenu(menuButton);
        // Any entry but "block" reports.
        addEntry(m_reportMenu, "safety_report", QStringLiteral("report"), m_actions.report);
        // Block lives inside the report menu, so without a report callback it is not offered, here
        // or in contextMenu.
        if (m_actions.block) addEntry(m_reportMenu, "safety_block", QStringLiteral("block"), m_actions.block);
        connect(m_reportMenu, &QMenu::aboutToHide, this, &BubbleTools::menuClosed);
        menuButton->setMenu(m_reportMenu);
        row->addWidget(menuButton);
    }
}

void BubbleTools::setTextActions(std::function<void()> share, std::function<void()> copy) {
    m_actions.share = std::move(share);
    m_actions.copy = std::move(copy);
    m_share->setVisible(bool(m_actions.share));
    m_copy->setVisible(bool(m_actions.copy));
    // The row's width changes with the visible buttons, so the widget resizes to it.
    adjustSize();
}

QMenu* BubbleTools::contextMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("bubbleMenu"));
    // The menu frees itself on closing, so a caller must not hold on to the pointer.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (m_actions.reply) addEntry(menu, "tools_reply", QStringLiteral("reply"), m_actions.reply);
    if (m_actions.share) addEntry(menu, "share_message", QStringLiteral("share"), m_actions.share);
    if (m_actions.copy) addEntry(menu, "s173", QStringLiteral("copy"), m_actions.copy);
    if (m_actions.report) {
        // Separates reporting from the entries above, if there are any.
        if (!menu->isEmpty()) menu->addSeparator();
        addEntry(menu, "safety_report", QStringLiteral("report"), m_actions.report);
        if (m_actions.block) addEntry(menu, "safety_block", QStringLiteral("block"), m_actions.block);
    }
    if (menu->isEmpty()) {
        // A menu that is never shown never closes, so WA_DeleteOnClose would not free it.
        delete menu;
        return nullptr;
    }
    return menu;
}

bool BubbleTools::menuOpen() const {
    return m_reportMenu && m_reportMenu->isVisible();
}

}  // namespace tarvo
