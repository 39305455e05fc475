#include "tarvo_messenger/device_monitor.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/async/shared_task.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/device/device_identity.h"
#include "tarvo_messenger/device/device_keys.h"

namespace tarvo {

namespace k = device_keys;

// Shared with the request under way, so a monitor that goes away first leaves
// nothing dangling behind.
namespace detail {
struct DeviceMonitorState {
    ApiRequester& transport;
    DeviceIdentity& identity;
    SharedTask<void> inFlight;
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

QCoro::Task<void> send(std::shared_ptr<detail::DeviceMonitorState> state, Heartbeat beat);

}  // namespace

DeviceMonitor::DeviceMonitor(ApiRequester& transport, DeviceIdentity& identity)
    : m_state(
          std::make_shared<detail::DeviceMonitorState>(detail::DeviceMonitorState{transport, identity, {}, false})) {}

DeviceMonitor::~DeviceMonitor() = default;

bool DeviceMonitor::isInFlight() const {
    return m_state->inFlight.isValid() && !m_state->inFlight.isFinished();
}

bool DeviceMonitor::isDisabled() const {
    return m_state->disabled;
}

QCoro::Task<void> DeviceMonitor::heartbeat(TextMap context, bool foreground, bool pushEnabled, QString pushPermission) {
    if (isInFlight() || isDisabled()) co_return;
    const std::shared_ptr<detail::DeviceMonitorState> state = m_state;
    SharedTask<void> flight(
        send(state, Heartbeat{std::move(context), foreground, pushEnabled, std::move(pushPermission)}));
    state->inFlight = flight;
    co_await flight.get();
}

namespace {

QCoro::Task<void> send(std::shared_ptr<detail::DeviceMonitorState> state, Heartbeat beat) {
    try {
        const QString deviceId = co_await state->identity.id();
        auto answer = co_await state->transport.request(QStringLiteral("POST"), QString::fromLatin1(k::kHeartbeatPath),
                                                        body(deviceId, beat));
        Q_UNUSED(answer);
    } catch (const ApiException& e) {
        if (meansNotOffered(e.status())) state->disabled = true;
    } catch (const std::exception&) {
        // The heartbeat is best effort: the next one tries again.
    }
}

}  // namespace

}  // namespace tarvo
