#include "tarvo_desktop/freedesktop_toast_service.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

#include "message_pipeline/errors.h"

namespace tarvo {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kDefaultAction[] = "default";
// Service's expiry: its own default.
constexpr int kDefaultExpiry = -1;

QDBusMessage methodCall(const char* method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                          QString::fromLatin1(kInterface), QString::fromLatin1(method));
}

// Sends message and waits for the answer without blocking the event loop.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message) {
    QDBusPendingCallWatcher watcher(bus.asyncCall(message));
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) throw StateError("Notification service failed");
    co_return reply;
}

}  // namespace

FreedesktopToastService::FreedesktopToastService(QDBusConnection bus, QObject* parent)
    : ToastService(parent), m_bus(std::move(bus)) {}

QCoro::Task<void> FreedesktopToastService::setUp(ToastSetup setup) {
    QPointer<FreedesktopToastService> self(this);
    if (!m_bus.isConnected()) throw StateError("No session bus");
    QDBusMessage probe = methodCall("GetServerInformation");
    co_await callAsync(m_bus, probe);
    if (!self) throw ClosedError();
    m_setup = std::move(setup);
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                  QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                  QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

QCoro::Task<void> FreedesktopToastService::show(Toast toast) {
    QPointer<FreedesktopToastService> self(this);
    QDBusMessage notify = methodCall("Notify");
    const uint replaces = m_serviceIds.value(toast.id, 0);
    notify << m_setup.applicationName << replaces << m_setup.iconPath << toast.title << toast.body
           << QStringList{QString::fromLatin1(kDefaultAction), m_setup.defaultActionLabel} << QVariantMap()
           << kDefaultExpiry;
    const QDBusMessage reply = co_await callAsync(m_bus, notify);
    if (!self) throw ClosedError();
    if (reply.arguments().isEmpty()) throw StateError("Notification service failed");
    const uint serviceId = reply.arguments().constFirst().toUInt();
    if (replaces != 0 && replaces != serviceId) forget(replaces);
    m_serviceIds.insert(toast.id, serviceId);
    m_payloads.insert(serviceId, toast.payload);
}

QCoro::Task<void> FreedesktopToastService::cancel(qint64 id) {
    const auto found = m_serviceIds.constFind(id);
    if (found == m_serviceIds.constEnd()) co_return;
    const uint serviceId = *found;
    forget(serviceId);
    QDBusMessage close = methodCall("CloseNotification");
    close << serviceId;
    co_await callAsync(m_bus, close);
}

void FreedesktopToastService::onActionInvoked(uint serviceId, const QString& action) {
    if (action != QLatin1String(kDefaultAction)) return;
    const auto payload = m_payloads.constFind(serviceId);
    if (payload == m_payloads.constEnd()) return;
    Q_EMIT tapped(*payload);
}

void FreedesktopToastService::onClosed(uint serviceId, uint) {
    forget(serviceId);
}

void FreedesktopToastService::forget(uint serviceId) {
    m_payloads.remove(serviceId);
    for (auto it = m_serviceIds.begin(); it != m_serviceIds.end();) {
        it = it.value() == serviceId ? m_serviceIds.erase(it) : std::next(it);
    }
}

}  // namespace tarvo
