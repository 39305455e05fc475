#include "tests/support/fake_safety.h"

#include <nlohmann/json.hpp>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_json.h"

namespace tarvo::test {

void FakeSafety::registerRoutes(FakeTarvoServer& server) {
    // Before registration there is no user, so nothing is accepted yet.
    server.route("GET", "/api/v1/safety/options", [this](const FakeRequest&) {
        return FakeResponse::json({{"enabled", m_enabled}, {"accepted", false}, {"version", m_version}});
    });
    server.route("GET", "/api/v1/safety/policy", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        return FakeResponse::json({{"enabled", m_enabled}, {"accepted", hasAccepted(user)}, {"version", m_version}});
    });
    server.route("POST", "/api/v1/safety/consent", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const auto body = request.jsonBody();
        const std::string version = requireStringField(body, "version");
        const auto adult = body.find("adult_eligible");
        if (adult == body.end() || !adult->is_boolean() || !adult->get<bool>()) {
            throw FakeApiError{400, "adult_eligibility_required"};
        }
        if (version != m_version) throw FakeApiError{409, "policy_version_mismatch"};
        m_accepted[user] = version;
        m_consents.emplace_back(user, version);
        return FakeResponse::json({{"ok", true}});
    });
}

bool FakeSafety::hasAccepted(const std::string& userId) const {
    const auto it = m_accepted.find(userId);
    return it != m_accepted.end() && it->second == m_version;
}

}  // namespace tarvo::test
