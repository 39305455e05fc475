#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// The signed-in user's bots: list and create. Bot ids are unique on the
// server: a create with an id that exists (for anyone) answers 409.
class FakeBots : public FakeEndpointGroup {
public:
    // Users and tokens are the server's one account model.
    explicit FakeBots(FakeTarvoServer& server) : m_accounts(server.accounts()) {}

    void registerRoutes(FakeTarvoServer& server) override;

    // Setting up and inspection; call under FakeTarvoServer::withLock, or
    // before any request is made. record needs a text "id".
    void addBot(const std::string& userId, nlohmann::ordered_json record);
    // The user's bots as the list answers them, in creation order.
    std::vector<nlohmann::ordered_json> bots(const std::string& userId) const;
    // The bot of that id and its owner's id, of whichever user; nothing when none has it.
    std::optional<std::pair<std::string, nlohmann::ordered_json>> findBot(const std::string& botId) const;
    // Every accepted create body as sent (key order intact).
    const std::vector<std::string>& creates() const { return m_creates; }

private:
    const FakeAccounts& m_accounts;
    std::map<std::string, std::vector<nlohmann::ordered_json>> m_bots;  // user id -> records
    std::set<std::string> m_ids;
    std::vector<std::string> m_creates;
};

}  // namespace tarvo::test
