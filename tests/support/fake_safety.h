#pragma once

#include <algorithm>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// Safety terms and consent: the terms asked of newcomers (options), the terms
// as they stand for the signed-in user (policy) and the user's consent; then
// reports, blocks and the request to delete the own account. A report repeated
// with the same client report id is taken once; blocking needs an existing
// other user; deletion needs the account's password and "confirm" true (a
// wrong password answers 403) and leaves the account pending deletion.
class FakeSafety : public FakeEndpointGroup {
public:
    explicit FakeSafety(FakeAccounts& accounts) : m_accounts(accounts) {}

    void registerRoutes(FakeTarvoServer& server) override;

    // Setting up and inspection; call under FakeTarvoServer::withLock, or
    // before any request is made. Terms are off until enabled.
    void requireTerms(const std::string& version) {
        m_enabled = true;
        m_version = version;
    }
    void acceptFor(const std::string& userId) { m_accepted[userId] = m_version; }
    bool hasAccepted(const std::string& userId) const;
    // Every accepted consent post in order: user id and version.
    const std::vector<std::pair<std::string, std::string>>& consents() const { return m_consents; }
    // Reports taken, as sent, one per client report id.
    const std::vector<std::string>& reports() const { return m_reports; }
    // Whom the user has blocked, in the order blocked.
    std::vector<std::string> blocked(const std::string& userId) const;
    void block(const std::string& userId, const std::string& target) { m_blocks[userId].push_back(target); }
    bool deletionPending(const std::string& userId) const { return m_deletions.count(userId) > 0; }

    // Consents, reports, blocks and deletions; the terms asked stay as set.
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

private:
    FakeAccounts& m_accounts;
    bool m_enabled = false;
    std::string m_version;
    std::map<std::string, std::string> m_accepted;  // user id -> version
    std::vector<std::pair<std::string, std::string>> m_consents;
    std::vector<std::string> m_reports;
    std::map<std::string, std::string> m_reportIds;  // client report id -> user id
    std::map<std::string, std::vector<std::string>> m_blocks;
    std::map<std::string, bool> m_deletions;
};

}  // namespace tarvo::test
