#include "tests/support/fake_devices.h"

#include <nlohmann/json.hpp>

#include "tests/support/fake_accounts.h"

namespace tarvo::test {

void FakeDevices::registerRoutes(FakeTarvoServer& server) {
    server.route("POST", "/api/v1/devices/heartbeat", [this](const FakeRequest& request) {
        m_accounts.authenticate(request);
        if (m_notOffered) throw FakeApiError{*m_notOffered, *m_notOffered == 405 ? "method_not_allowed" : "not_found"};
        const auto body = request.jsonBody();
        const auto deviceId = body.find("device_id");
        if (deviceId == body.end() || !deviceId->is_string()) throw FakeApiError{400, "invalid_request"};
        m_heartbeats.push_back(request.body);
        return FakeResponse::json({{"ok", true}});
    });
}

}  // namespace tarvo::test
