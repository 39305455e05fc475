/*
 * The two tray methods that keep state: an icon can be refused on request, and each new menu gets
 * fresh ids in item order.
 */
#include "tests/tarvo_desktop/fake_desktop.h"

#include "message_pipeline/errors.h"

namespace tarvo::test {

void FakeDesktopTray::setIcon(const QString& path) {
    if (failIcon) throw StateError("No system tray");
    icon = path;
}

QList<int> FakeDesktopTray::setMenu(const QList<TrayMenuItem>& items) {
    ++menus;
    menu = items;
    ids.clear();
    for (qsizetype i = 0; i < items.size(); ++i) ids << nextId++;
    return ids;
}

}  // namespace tarvo::test
