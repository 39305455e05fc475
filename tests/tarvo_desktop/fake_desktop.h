/*
 * Window and tray that draw nothing and keep public records for a test to read. The window turns
 * each call into a short text in one list, so order and arguments are compared together; the tray
 * keeps the latest values and counts its calls. Neither emits a signal by itself: the test emits
 * the inherited ones to play the user.
 */
#pragma once

#include <QStringList>

#include "tarvo_desktop/desktop_window.h"

namespace tarvo::test {

// A window that records what the host asked of it, in order.
class FakeDesktopWindow : public DesktopWindow {
    Q_OBJECT
public:
    void setCloseBlocked(bool blocked) override {
        calls << (blocked ? QStringLiteral("block") : QStringLiteral("unblock"));
    }
    void setTitle(const QString& title) override { calls << QStringLiteral("title ") + title; }
    void setMinimumSize(QSize size) override {
        calls << QStringLiteral("minimum %1x%2").arg(size.width()).arg(size.height());
    }
    void resize(QSize size) override { calls << QStringLiteral("size %1x%2").arg(size.width()).arg(size.height()); }
    void show() override { calls << QStringLiteral("show"); }
    void hide() override { calls << QStringLiteral("hide"); }
    void restore() override { calls << QStringLiteral("restore"); }
    void focus() override { calls << QStringLiteral("focus"); }
    void minimize() override { calls << QStringLiteral("minimize"); }
    void destroy() override { calls << QStringLiteral("destroy"); }

    QStringList calls;
};

// A tray that records its menus; setIcon fails when told to.
class FakeDesktopTray : public DesktopTray {
    Q_OBJECT
public:
    void setIcon(const QString& path) override;
    void setToolTip(const QString& text) override { toolTip = text; }
    QList<int> setMenu(const QList<TrayMenuItem>& items) override;
    void popUpMenu() override { ++popUps; }
    void remove() override { ++removals; }

    // While true, setIcon throws StateError and icon keeps its old value.
    bool failIcon = false;
    QString icon;
    QString toolTip;
    QList<TrayMenuItem> menu;
    QList<int> ids;
    int menus = 0;
    int popUps = 0;
    int removals = 0;
    // Counts on across menus: three items get 100 to 102, and the next menu starts at 103.
    int nextId = 100;
};

}  // namespace tarvo::test
