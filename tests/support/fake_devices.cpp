/*
 * Answers the heartbeat route and records an accepted body twice: in a log in order of arrival,
 * and as the latest one of that user's device.
 */
#include "tests/support/fake_devices.h"

#include <nlohmann/json.hpp>

#include "tests/support/fake_accounts.h"

namespace tarvo::test {

void FakeDevices::registerRoutes(FakeTarvoServer& server) {
    server.route("POST", "/api/v1/devices/heartbeat", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        // Checked after the token but before the body, so a malformed heartbeat also gets 404 or
        // 405 while the switch is set.
        if (m_notOffered) throw FakeApiError{*m_notOffered, *m_notOffered == 405 ? "method_not_allowed" : "not_found"};
        const auto body = request.jsonBody();
        const auto deviceId = body.find("device_id");
        if (deviceId == body.end() || !deviceId->is_string()) throw FakeApiError{400, "invalid_request"};
        m_heartbeats.push_back(request.body);
        m_devices[user][deviceId->get<std::string>()] = request.body;
        return FakeResponse::json({{"ok", true}});
    });
}

nlohmann::ordered_json FakeDevices::save() const {
    return nlohmann::ordered_json(m_devices);
}

void FakeDevices::load(const nlohmann::ordered_json& saved) {
    // Devices seen before the call are replaced, not merged.
    m_devices = saved.get<std::map<std::string, std::map<std::string, std::string>>>();
}

}  // namespace tarvo::test
