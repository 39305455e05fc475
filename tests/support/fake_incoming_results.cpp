/*
 * Looks up stored results for a list of message ids, answering for the ids it knows and leaving
 * out the rest. The two switches cut a request short at different points: not offered gives 404
 * before the body is read, while disabled is answered only after the list's shape has been
 * checked.
 */
#include "tests/support/fake_incoming_results.h"

#include "tests/support/fake_accounts.h"

namespace tarvo::test {

void FakeIncomingResults::registerRoutes(FakeTarvoServer& server) {
    server.route("POST", "/api/v1/messages/incoming-results", [this](const FakeRequest& request) {
        m_accounts.authenticate(request);
        if (!m_offered) throw FakeApiError{404, "not_found"};
        const auto body = request.jsonBody();
        const auto ids = body.find("ids");
        if (ids == body.end() || !ids->is_array() || ids->empty() || ids->size() > kMaxIds) {
            throw FakeApiError{400, "invalid_request"};
        }
        if (!m_enabled) return FakeResponse::json({{"enabled", false}});
        nlohmann::ordered_json results = nlohmann::ordered_json::object();
        for (const auto& id : *ids) {
            // One id that is not a string refuses the whole request, even after others were found.
            // A repeated id yields a single entry, as results is keyed by id.
            if (!id.is_string()) throw FakeApiError{400, "invalid_request"};
            const auto found = m_results.find(id.get<std::string>());
            if (found != m_results.end()) results[found->first] = found->second;
        }
        return FakeResponse::json({{"enabled", true}, {"results", results}});
    });
}

void FakeIncomingResults::setResult(const std::string& messageId, nlohmann::ordered_json result) {
    m_results[messageId] = std::move(result);
}

void FakeIncomingResults::removeResult(const std::string& messageId) {
    m_results.erase(messageId);
}

}  // namespace tarvo::test
