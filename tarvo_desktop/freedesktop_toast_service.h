#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QString>
#include <chrono>

#include "engine/toast_service.h"

namespace tarvo {

// Toasts through the desktop's notification service on the session bus
// (org.freedesktop.Notifications). Our toast ids map to the service's own, so
// showing an id again replaces its toast and cancel closes it; the "default"
// action is the tap. Every call gives up after kCallTimeout: a service that
// takes calls but never answers costs that long, and no longer.
class FreedesktopToastService : public ToastService {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCallTimeout{3000};

    explicit FreedesktopToastService(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Asks the service for its capabilities, once. Throws StateError when no
    // notification service answers on the bus.
    QCoro::Task<void> setUp(ToastSetup setup) override;
    // Throws StateError when the service refuses the toast or does not answer.
    QCoro::Task<void> show(Toast toast) override;
    // A toast whose show is still on its way is closed as soon as the service
    // names it.
    QCoro::Task<void> cancel(qint64 id) override;

private Q_SLOTS:
    // Connected by name to the service's signals.
    void onActionInvoked(uint serviceId, const QString& action);
    void onClosed(uint serviceId, uint reason);

private:
    void forget(uint serviceId);
    void closeLater(uint serviceId);

    QDBusConnection m_bus;
    ToastSetup m_setup;
    // The service renders the body as markup: other people's text is escaped.
    bool m_bodyMarkup = false;
    QHash<qint64, uint> m_serviceIds;
    QHash<uint, QString> m_payloads;
    // Shows still waiting for the service's answer, per toast id, and the
    // last show of each id that a cancel reached before it was answered.
    quint64 m_lastShow = 0;
    QHash<qint64, int> m_showsInFlight;
    QHash<qint64, quint64> m_cancelledUpTo;
};

}  // namespace tarvo
