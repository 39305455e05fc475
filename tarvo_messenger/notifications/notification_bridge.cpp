/*
 * Forwards notification calls to a desktop host that is held weakly, with host() checking that it
 * still exists before each forwarded call. activate stores the account's tag, show needs that tag,
 * and dispose clears it, so previews pass only between those two calls.
 */
#include "tarvo_messenger/notifications/notification_bridge.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/desktop/desktop_host.h"

namespace tarvo {

NotificationBridge::NotificationBridge(DesktopHost& host) : m_host(&host) {}

DesktopHost& NotificationBridge::host() const {
    if (!m_host) throw ClosedError();
    return *m_host;
}

// host() runs before m_tag is set, so a closed host leaves the old tag in place. This is no
// coroutine: ClosedError leaves the call itself, before there is a task to await.
QCoro::Task<nlohmann::ordered_json> NotificationBridge::activate(QString tag, std::function<void(bool)> wake) {
    DesktopHost& target = host();
    m_tag = tag;
    return target.activateNotifications(std::move(tag), std::move(wake));
}

QCoro::Task<void> NotificationBridge::show(TextMap preview) {
    if (!m_tag) co_return;
    co_await host().showNotification(*m_tag, std::move(preview));
}

// The tag is cleared even when the host is gone, which makes a second call harmless.
void NotificationBridge::dispose() {
    if (m_tag && m_host) m_host->detachNotifications(*m_tag);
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
    if (method == QLatin1String("state")) co_return co_await host().notificationState();
    if (method == QLatin1String("enable")) co_return co_await host().enableNotifications();
    if (method == QLatin1String("disable")) {
        // Disabling is followed by a fresh state query, which supplies the result.
        co_await host().disableNotifications();
        co_return co_await host().notificationState();
    }
    co_return nlohmann::ordered_json::object();
}

}  // namespace tarvo
