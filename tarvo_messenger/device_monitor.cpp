#include "tarvo_messenger/device_monitor.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/async/single_flight.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/device/device_identity.h"
#include "tarvo_messenger/device/device_keys.h"

namespace tarvo {

namespace k = device_keys;

// Owned by the monitor alone; a heartbeat under way holds it weakly, so it sees
// when the monitor, and with it the promise that transport lives, is gone.
namespace detail {
struct DeviceMonitorState {
    ApiRequester& transport;
    DeviceIdentity& identity;
    SingleFlight<void> inFlight;
    bool disabled = false;
};
}  // namespace detail

namespace {

struct Heartbeat {
    TextMap context;
    bool foreground = false;
    bool pushEnabled = false;
    QString pushPermission;
};

std::string entry(const TextMap& context, const char* key, const char* fallback) {
    return toStd(context.value(QString::fromLatin1(key), QString::fromLatin1(fallback)));
}

nlohmann::ordered_json body(const QString& deviceId, const Heartbeat& beat) {
    return nlohmann::ordered_json{
        {k::kDeviceId, toStd(deviceId)},
        {k::kApp, entry(beat.context, k::kApp, k::kDefaultApp)},
        {k::kVersion, entry(beat.context, k::kVersion, k::kUnknown)},
        {k::kPlatform, entry(beat.context, k::kPlatform, k::kUnknown)},
        {k::kLocale, entry(beat.context, k::kLocale, "")},
        {k::kTimezone, entry(beat.context, k::kTimezone, "")},
        {k::kForeground, beat.foreground},
        {k::kPushEnabled, beat.pushEnabled},
        {k::kPushPermission, toStd(beat.pushPermission)},
    };
}

bool meansNotOffered(int status) {
    return status == 404 || status == 405;
}

QCoro::Task<void> send(std::weak_ptr<detail::DeviceMonitorState> monitor, Heartbeat beat);

}  // namespace

DeviceMonitor::DeviceMonitor(ApiRequester& transport, DeviceIdentity& identity)
    : m_state(
          std::make_shared<detail::DeviceMonitorState>(detail::DeviceMonitorState{transport, identity, {}, false})) {}

DeviceMonitor::~DeviceMonitor() = default;

bool DeviceMonitor::isInFlight() const {
    return m_state->inFlight.isRunning();
}

bool DeviceMonitor::isDisabled() const {
    return m_state->disabled;
}

QCoro::Task<void> DeviceMonitor::heartbeat(TextMap context, bool foreground, bool pushEnabled, QString pushPermission) {
    // Dropped, not joined: a heartbeat under way already tells the server.
    if (isInFlight() || isDisabled()) co_return;
    std::weak_ptr<detail::DeviceMonitorState> monitor = m_state;
    Heartbeat beat{std::move(context), foreground, pushEnabled, std::move(pushPermission)};
    QCoro::Task<void> flight = m_state->inFlight.run([monitor, beat] { return send(monitor, beat); });
    co_await std::move(flight);
}

namespace {

QCoro::Task<void> send(std::weak_ptr<detail::DeviceMonitorState> monitor, Heartbeat beat) {
    QString deviceId;
    try {
        QCoro::Task<QString> reading = monitor.lock()->identity.id();  // the monitor called us
        deviceId = co_await std::move(reading);
    } catch (const std::exception&) {
        co_return;  // no device id, nothing to report
    }
    // Only a live monitor vouches for its transport; nothing is used after the request.
    ApiRequester* transport = nullptr;
    if (const auto state = monitor.lock()) transport = &state->transport;
    if (!transport) throw ClosedError();
    try {
        QCoro::Task<nlohmann::ordered_json> request =
            transport->request(QStringLiteral("POST"), QString::fromLatin1(k::kHeartbeatPath), body(deviceId, beat));
        co_await std::move(request);
    } catch (const ApiException& e) {
        if (const auto alive = monitor.lock(); alive && meansNotOffered(e.status())) alive->disabled = true;
    } catch (const std::exception&) {
        // The heartbeat is best effort: the next one tries again.
    }
    // A monitor gone by now loses only the answer: the request was made.
}

}  // namespace

}  // namespace tarvo
