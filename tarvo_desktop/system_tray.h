#pragma once

#include <memory>

#include "tarvo_desktop/desktop_window.h"

class QMenu;
class QSystemTrayIcon;

namespace tarvo {

// The desktop's tray through QSystemTrayIcon; setIcon throws StateError where
// the desktop has no tray.
class SystemDesktopTray : public DesktopTray {
    Q_OBJECT
public:
    explicit SystemDesktopTray(QObject* parent = nullptr);
    ~SystemDesktopTray() override;

    void setIcon(const QString& path) override;
    void setToolTip(const QString& text) override;
    QList<int> setMenu(const QList<TrayMenuItem>& items) override;
    void popUpMenu() override;
    void remove() override;

private:
    QSystemTrayIcon* m_icon = nullptr;
    std::unique_ptr<QMenu> m_menu;
    int m_nextId = 1;
};

}  // namespace tarvo
