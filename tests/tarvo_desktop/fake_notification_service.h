#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace tarvo::test {

// A private session bus: a dbus-daemon of our own for the test's life.
class PrivateBus {
public:
    // Starts the daemon; address() stays empty when it cannot start.
    PrivateBus();
    ~PrivateBus();

    QString address() const { return m_address; }
    // A new connection of this process to the bus under its own name.
    QDBusConnection connect(const QString& name) const;

private:
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    mutable QStringList m_connections;
};

// One Notify call as the service received it.
struct ReceivedNotification {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    uint answeredId = 0;
};

// org.freedesktop.Notifications as a desktop offers it, recording each call.
// Ids count up from 1; Notify with a known replaces_id keeps that id.
class FakeNotificationService : public QObject {
    Q_OBJECT
public:
    // Registers the service's name and object on bus.
    explicit FakeNotificationService(QDBusConnection bus);
    ~FakeNotificationService() override;

    bool registered() const { return m_registered; }
    // Emits the service's signals on the bus, as a user's click or a timeout would.
    void invokeAction(uint id, const QString& action);
    void closeByService(uint id);

    QList<ReceivedNotification> notified;
    QList<uint> closed;
    QList<uint> open;  // ids shown and not closed, in order
    // What GetCapabilities answers.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    // Takes every call and never answers, like a hung desktop service.
    bool silent = false;
    // Calls that reached the service while it was silent.
    int unanswered = 0;

private:
    friend class NotificationsAdaptor;
    uint notify(ReceivedNotification received);
    void close(uint id);

    QDBusConnection m_bus;
    class NotificationsAdaptor* m_adaptor = nullptr;
    bool m_registered = false;
    uint m_nextId = 1;
};

// Hears NotificationClosed on a client's connection, beside the toast service
// listening on the same connection, so a test knows when the signal was there.
class ClosedSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit ClosedSignalWatcher(QDBusConnection bus);

    QList<uint> ids;

public Q_SLOTS:
    void onClosed(uint id, uint reason);
};

class NotificationsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationsAdaptor(FakeNotificationService* service);

public Q_SLOTS:
    QStringList GetCapabilities(const QDBusMessage& call);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout,
                const QDBusMessage& call);
    void CloseNotification(uint id, const QDBusMessage& call);

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    // True when the service stays silent: the call gets no answer at all.
    bool holdBack(const QDBusMessage& call);

    FakeNotificationService* m_service;
};

}  // namespace tarvo::test
