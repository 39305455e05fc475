#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <functional>

#include "tarvo_messenger/desktop/desktop_host.h"

namespace tarvo {

class DesktopTray;
class DesktopWindow;

// What the host drives. The window and tray must outlive the host.
struct DesktopPlatform {
    // The application-support folder; made when missing.
    QString supportFolder;
    DesktopWindow* window = nullptr;
    // Null where the desktop offers no tray.
    DesktopTray* tray = nullptr;
    std::function<std::filesystem::file_time_type()> now = [] { return std::filesystem::file_time_type::clock::now(); };
    // Asks the system to open a web address; false when it reports it did not.
    // Null: the system's default handler.
    std::function<bool(const QUrl&)> openUrl;
};

// The desktop host of this program: the main window hides to the tray on
// close (minimises without a tray), deep links wait as the pending action,
// and the settings file and exports folder live in the support folder.
class NativeDesktopHost : public DesktopHost {
    Q_OBJECT
public:
    explicit NativeDesktopHost(DesktopPlatform platform, QObject* parent = nullptr);
    ~NativeDesktopHost() override;

    // Prepares the support folder, settings, exports, icons, window and tray,
    // then takes every argument as a deep link. Runs once. Throws when an icon
    // cannot be copied or the window cannot be prepared.
    void initialize(const QStringList& arguments);

    // Takes a deep link: an accepted one becomes the pending action and shows
    // the window; any other is dropped without a word.
    void acceptLink(const QString& link);
    // Shows the window, restores it when minimised and gives it the focus.
    void showWindow();

    bool focused() const override { return m_focused; }
    QCoro::Task<void> minimize() override;
    QCoro::Task<void> quit() override;
    std::optional<QString> takeAction() override;
    QCoro::Task<void> openAgentStore() override;
    // {"version": "<version>+<build>", "platform": ..., "timezone": "UTC+01:00"}.
    QCoro::Task<TextMap> clientContext() override;

    bool notificationsWanted() const { return m_notificationsWanted; }
    bool trayReady() const { return m_trayReady; }
    bool quitting() const { return m_quitting; }
    // Writes the notification switch to the settings file; throws StateError.
    void saveSettings();

    QString settingsPath() const { return m_preferences; }
    QString exportsPath() const { return m_exports; }
    QString iconPath() const { return m_icon; }
    QString trayIconPath() const { return m_trayIcon; }

private:
    void setFocused(bool value);
    void buildTrayMenu();
    void onTrayItem(int id);
    void doMinimize();
    void doQuit();

    DesktopPlatform m_platform;
    bool m_focused = true;
    bool m_notificationsWanted = true;
    bool m_trayReady = false;
    bool m_quitting = false;
    bool m_initialized = false;
    std::optional<QString> m_pendingAction;
    QString m_preferences;
    QString m_exports;
    QString m_icon;
    QString m_trayIcon;
    // The tray's ids of the menu last handed to it, with their keys.
    QList<std::pair<int, QString>> m_menuIds;
};

}  // namespace tarvo
