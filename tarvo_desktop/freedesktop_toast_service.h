#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QString>

#include "engine/toast_service.h"

namespace tarvo {

// Toasts through the desktop's notification service on the session bus
// (org.freedesktop.Notifications). Our toast ids map to the service's own, so
// showing an id again replaces its toast and cancel closes it; the "default"
// action is the tap.
class FreedesktopToastService : public ToastService {
    Q_OBJECT
public:
    explicit FreedesktopToastService(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Throws StateError when no notification service answers on the bus.
    QCoro::Task<void> setUp(ToastSetup setup) override;
    // Throws StateError when the service refuses the toast.
    QCoro::Task<void> show(Toast toast) override;
    QCoro::Task<void> cancel(qint64 id) override;

private Q_SLOTS:
    // Connected by name to the service's signals.
    void onActionInvoked(uint serviceId, const QString& action);
    void onClosed(uint serviceId, uint reason);

private:
    void forget(uint serviceId);

    QDBusConnection m_bus;
    ToastSetup m_setup;
    QHash<qint64, uint> m_serviceIds;
    QHash<uint, QString> m_payloads;
};

}  // namespace tarvo
