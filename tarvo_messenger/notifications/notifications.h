#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/async/single_flight.h"
#include "tarvo_messenger/notifications/notification_bridge.h"

namespace tarvo {

class ApiTransport;
class DesktopHost;

// Whether new messages of the signed-in account raise desktop toasts, and the
// state the user sees. The chat screen owns one while signed in: activate at
// its start, show per new message worth a notice, registerNotifications again
// after 14 whole minutes, refreshState before each device report, enable and
// disable from the settings (disable also on sign-out), dispose at the end.
class Notifications : public QObject {
    Q_OBJECT
public:
    Notifications(ApiTransport& transport, QString userId, DesktopHost& host, QObject* parent = nullptr);
    ~Notifications() override;

    // Lower-case hex SHA-256 of the server identity, "\n" and the user id.
    QString tag() const;

    // Binds the account to the host and reads the state; never fails.
    QCoro::Task<void> activate(std::function<void(bool)> wake);
    // The running registration, shared by all callers until it completes.
    QCoro::Task<void> registerNotifications();
    // Switches toasts on; the host's failures reach the caller.
    QCoro::Task<void> enable();
    // Switches toasts off, after any running registration; never fails.
    QCoro::Task<void> disable();
    // Re-reads the host's state; on failure nothing changes.
    QCoro::Task<void> refreshState();
    // Raises a toast for a new message event when active; never fails.
    QCoro::Task<void> show(nlohmann::ordered_json event);
    // Unbinds the account from the host.
    void dispose();
    // A change asked for in the settings failed: the status line says so.
    void changeFailed();

    // Toasts are to be shown (the bell icon).
    bool active() const { return m_active; }
    // The host reports notifications switched on.
    bool enabled() const { return m_enabled; }
    // "granted", "unsupported" or "unknown", as sent with the device report.
    QString permission() const { return m_permission; }
    // The localised status line of the notification settings.
    QString status() const;

Q_SIGNALS:
    // active, enabled, permission or status changed.
    void changed();

private:
    QCoro::Task<void> runRegistration();
    void takeState(const nlohmann::ordered_json& state);
    void setStatus(const char* key);
    QCoro::Task<nlohmann::ordered_json> fetchFull(nlohmann::ordered_json event);

    ApiTransport& m_transport;
    QString m_userId;
    NotificationBridge m_bridge;
    bool m_active = false;
    bool m_enabled = false;
    QString m_permission;
    QString m_statusKey;
    SingleFlight<void> m_registration;
};

}  // namespace tarvo
