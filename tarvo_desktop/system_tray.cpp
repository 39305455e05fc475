/*
 * Puts an icon with a menu in the system tray and turns Qt's signals into those of DesktopTray.
 * The first setIcon creates the icon, so it has to come before setToolTip and setMenu, which pass
 * over a missing icon. After remove the icon is hidden but kept, and a later setIcon shows it
 * again.
 */
#include "tarvo_desktop/system_tray.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "message_pipeline/errors.h"

namespace tarvo {

SystemDesktopTray::SystemDesktopTray(QObject* parent) : DesktopTray(parent) {}

SystemDesktopTray::~SystemDesktopTray() = default;

void SystemDesktopTray::setIcon(const QString& path) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) throw StateError("No system tray");
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) Q_EMIT primaryPressed();
            if (reason == QSystemTrayIcon::Context) Q_EMIT secondaryPressed();
        });
    }
    m_icon->setIcon(QIcon(path));
    m_icon->show();
}

void SystemDesktopTray::setToolTip(const QString& text) {
    if (m_icon) m_icon->setToolTip(text);
}

QList<int> SystemDesktopTray::setMenu(const QList<TrayMenuItem>& items) {
    auto menu = std::make_unique<QMenu>();
    QList<int> ids;
    for (const TrayMenuItem& item : items) {
        // Separators use up a number too, so the returned ids match items index by index.
        // Numbering runs on across menus: three items get 1 to 3, and the next menu starts at 4.
        const int id = m_nextId++;
        ids.append(id);
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        connect(menu->addAction(item.label), &QAction::triggered, this, [this, id] { Q_EMIT menuItemClicked(id); });
    }
    if (m_icon) m_icon->setContextMenu(menu.get());
    // The old menu dies here, after the icon was pointed at the new one; the icon does not own its
    // menu.
    m_menu = std::move(menu);
    return ids;
}

void SystemDesktopTray::popUpMenu() {
    if (m_menu) m_menu->popup(QCursor::pos());
}

void SystemDesktopTray::remove() {
    if (m_icon) m_icon->hide();
}

}  // namespace tarvo
