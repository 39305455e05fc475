#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// The device heartbeat. Keeps every heartbeat body as sent (key order intact),
// and each user's devices with the last body each sent.
class FakeDevices : public FakeEndpointGroup {
public:
    // Requests need a bearer token of accounts.
    // Users and tokens are the server's one account model.
    explicit FakeDevices(FakeTarvoServer& server) : m_accounts(server.accounts()) {}

    void registerRoutes(FakeTarvoServer& server) override;

    // Inspection and switches; call under FakeTarvoServer::withLock, or before
    // any request is made.
    const std::vector<std::string>& heartbeats() const { return m_heartbeats; }
    // A server without heartbeats answers this status (404 or 405), else none.
    void setNotOffered(std::optional<int> status) { m_notOffered = status; }

    // {"alice": {"<device id>": "<its last heartbeat body>"}}; the log of heartbeats stays.
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

private:
    const FakeAccounts& m_accounts;
    std::vector<std::string> m_heartbeats;
    std::map<std::string, std::map<std::string, std::string>> m_devices;  // user -> device id -> body
    std::optional<int> m_notOffered;
};

}  // namespace tarvo::test
