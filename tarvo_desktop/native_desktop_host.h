#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <functional>

#include "message_pipeline/async/completion.h"
#include "tarvo_messenger/desktop/desktop_host.h"

namespace tarvo {

class DesktopTray;
class DesktopWindow;
class ToastService;
struct Toast;

// What the clipboard holds, as the host reads it.
struct ClipboardContent {
    QImage image;
    // Local files, in the clipboard's order.
    QStringList paths;
};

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
    // Null where the desktop offers no toasts.
    ToastService* toasts = nullptr;
    // Null: the application's clipboard.
    std::function<ClipboardContent()> readClipboard;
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
    // cannot be copied or the window cannot be prepared. The toast service is
    // set up in the background: a slow notification service never holds the
    // start; a failed set-up leaves the host without toasts.
    void initialize(const QStringList& arguments);
    // Completes once the toast set-up that initialize started has ended, well
    // or not. Coroutine; never fails.
    QCoro::Task<void> toastSetUpFinished();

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

    // The state operations wait for the toast set-up to end. Toasts are shown
    // and cancelled in the background: a show completes once the toast is on
    // its way, so the caller never waits for the desktop's service, and a
    // failure of that service drops the toast (its id stays remembered).
    QCoro::Task<nlohmann::ordered_json> notificationState() override;
    QCoro::Task<nlohmann::ordered_json> enableNotifications() override;
    QCoro::Task<void> disableNotifications() override;
    QCoro::Task<nlohmann::ordered_json> activateNotifications(QString tag, std::function<void(bool)> wake) override;
    void detachNotifications(const QString& tag) override;
    QCoro::Task<void> showNotification(QString tag, TextMap preview) override;
    QCoro::Task<void> incomingCall(QString peerUserId) override;
    QCoro::Task<void> dismissCall() override;
    QCoro::Task<std::optional<ClipboardFile>> clipboardFile() override;
    QCoro::Task<void> openAttachment(QByteArray bytes, QString fileName) override;

    // A message toast's id: the low 30 bits of the first four bytes (big
    // endian) of SHA-256 over tag, ":" and the event id.
    static qint64 toastId(const QString& tag, const QString& eventId);
    // The call toast's id, outside the message toasts' range.
    static constexpr qint64 kCallToastId = 2147483646;
    // Message toasts remembered at most; the oldest goes first.
    static constexpr qsizetype kMaxShownToasts = 128;

    bool notificationsWanted() const { return m_notificationsWanted; }
    bool trayReady() const { return m_trayReady; }
    bool quitting() const { return m_quitting; }
    bool notificationsReady() const { return m_notificationsReady; }
    // Ids of the toasts shown and not cancelled, oldest first.
    const QList<qint64>& shownIds() const { return m_shownIds; }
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
    void startQuit();
    void finishQuit();
    nlohmann::ordered_json stateMap() const;
    QCoro::Task<void> setUpToasts();
    // Shows toast, then takes it away again when it is no longer wanted
    // (cleared, or its account unbound or switched off while on its way).
    QCoro::Task<void> deliverToast(Toast toast, bool messageToast);
    // Starts a cancel without waiting for the service.
    void dropToast(qint64 id);
    // Cancels every remembered toast; never fails.
    QCoro::Task<void> clearNotices();
    void onToastTapped(const QString& payload);

    DesktopPlatform m_platform;
    bool m_focused = true;
    bool m_notificationsWanted = true;
    bool m_trayReady = false;
    bool m_quitting = false;
    bool m_notificationsReady = false;
    Completion m_toastSetUp;
    std::optional<QString> m_activeTag;
    std::function<void(bool)> m_wakeCallback;
    QList<qint64> m_shownIds;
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
