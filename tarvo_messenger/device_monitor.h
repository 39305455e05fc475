#pragma once

#include <QCoroFwd>
#include <QString>
#include <memory>

#include "message_pipeline/encoding/text_map.h"

namespace tarvo {

class ApiRequester;
class DeviceIdentity;

namespace detail {
struct DeviceMonitorState;
}

// The device heartbeat of one chat screen: tells the server which device and
// client are active. Lives as long as its chat screen; a server that does not
// offer heartbeats (404 or 405) switches it off for that life.
class DeviceMonitor {
public:
    // transport and identity must outlive this monitor.
    DeviceMonitor(ApiRequester& transport, DeviceIdentity& identity);
    ~DeviceMonitor();

    // Sends one heartbeat with context (missing entries get their defaults).
    // Returns at once without a request while a heartbeat is under way or once
    // the monitor is switched off. Never fails while the monitor lives; throws
    // ClosedError when it went before the request was sent.
    QCoro::Task<void> heartbeat(TextMap context, bool foreground, bool pushEnabled, QString pushPermission);

    // True while a heartbeat request runs.
    bool isInFlight() const;
    // True once the server answered a heartbeat with 404 or 405.
    bool isDisabled() const;

private:
    std::shared_ptr<detail::DeviceMonitorState> m_state;
};

}  // namespace tarvo
