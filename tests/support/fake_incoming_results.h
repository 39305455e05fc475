#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// Results of server-side processing of incoming messages, by message id.
class FakeIncomingResults : public FakeEndpointGroup {
public:
    // Ids per request the server accepts.
    static constexpr std::size_t kMaxIds = 50;

    // Requests need a bearer token of accounts.
    // Users and tokens are the server's one account model.
    explicit FakeIncomingResults(FakeTarvoServer& server) : m_accounts(server.accounts()) {}

    void registerRoutes(FakeTarvoServer& server) override;

    // Setting up and switches; call under FakeTarvoServer::withLock, or before any
    // request is made. A result is any JSON value; the client keeps objects only.
    void setResult(const std::string& messageId, nlohmann::ordered_json result);
    void removeResult(const std::string& messageId);
    // Answers {"enabled": false} from now on.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // A server without the service answers 404.
    void setOffered(bool offered) { m_offered = offered; }

    // {"<message id>": <result>}; the switches stay as set.
    nlohmann::ordered_json save() const { return nlohmann::ordered_json(m_results); }
    void load(const nlohmann::ordered_json& saved) {
        m_results = saved.get<std::map<std::string, nlohmann::ordered_json>>();
    }

private:
    const FakeAccounts& m_accounts;
    std::map<std::string, nlohmann::ordered_json> m_results;
    bool m_enabled = true;
    bool m_offered = true;
};

}  // namespace tarvo::test
