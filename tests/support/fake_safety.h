#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// Safety terms and consent: the terms asked of newcomers (options), the terms
// as they stand for the signed-in user (policy) and the user's consent.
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

private:
    FakeAccounts& m_accounts;
    bool m_enabled = false;
    std::string m_version;
    std::map<std::string, std::string> m_accepted;  // user id -> version
    std::vector<std::pair<std::string, std::string>> m_consents;
};

}  // namespace tarvo::test
