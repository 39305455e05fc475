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

// The signed-in user's bots: list, create, update, rotate and delete. Bot ids
// are unique on the server: a create with an id that exists (for anyone)
// answers 409. Update, rotate and delete act only on the caller's own bots:
// an unknown id answers 404, another user's bot 403. A webhook or processor
// URL that is not https answers 400.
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
    // Credentials issued so far (each create and rotate issues a fresh token).
    int issued() const { return m_issued; }

    // {"bots": {"alice": [<record>, ...]}, "issued": 2}; the log of creates stays.
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

private:
    // The caller's own record of the body's "id"; 404 or 403 otherwise.
    nlohmann::ordered_json& ownBot(const std::string& userId, const nlohmann::ordered_json& body);
    nlohmann::ordered_json credentials(const nlohmann::ordered_json& record);

    const FakeAccounts& m_accounts;
    int m_issued = 0;
    std::map<std::string, std::vector<nlohmann::ordered_json>> m_bots;  // user id -> records
    std::set<std::string> m_ids;
    std::vector<std::string> m_creates;
};

}  // namespace tarvo::test
