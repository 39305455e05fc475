#include "tarvo_messenger/notifications/notification_bridge.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/desktop/desktop_host.h"

namespace tarvo {

QCoro::Task<nlohmann::ordered_json> NotificationBridge::activate(QString tag, std::function<void(bool)> wake) {
    m_tag = tag;
    return m_host.activateNotifications(std::move(tag), std::move(wake));
}

QCoro::Task<void> NotificationBridge::show(TextMap preview) {
    if (!m_tag) co_return;
    co_await m_host.showNotification(*m_tag, std::move(preview));
}

void NotificationBridge::dispose() {
    if (m_tag) m_host.detachNotifications(*m_tag);
    m_tag.reset();
}

QCoro::Task<nlohmann::ordered_json> NotificationBridge::state() {
    return call(QStringLiteral("state"));
}

QCoro::Task<nlohmann::ordered_json> NotificationBridge::enable() {
    return call(QStringLiteral("enable"));
}

QCoro::Task<void> NotificationBridge::disable() {
    co_await call(QStringLiteral("disable"));
}

QCoro::Task<void> NotificationBridge::configure() {
    co_await call(QStringLiteral("configure"));
}

QCoro::Task<nlohmann::ordered_json> NotificationBridge::call(QString method) {
    if (method == QLatin1String("state")) co_return co_await m_host.notificationState();
    if (method == QLatin1String("enable")) co_return co_await m_host.enableNotifications();
    if (method == QLatin1String("disable")) {
        co_await m_host.disableNotifications();
        co_return co_await m_host.notificationState();
    }
    co_return nlohmann::ordered_json::object();
}

}  // namespace tarvo
