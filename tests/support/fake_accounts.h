#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_server.h"

namespace tarvo::test {

// Users, passwords and bearer tokens: register, log-in, the own account,
// log-out, password change, the registration kinds on offer and account links. A user's id is
// its user name. Registering by e-mail or phone leaves the account pending
// verification: it gets no token and cannot log in. Passwords and tokens are
// held as SHA-256 digests only, so a kept world holds neither in clear.
class FakeAccounts : public FakeEndpointGroup {
public:
    struct Token {
        std::string userId;
        std::optional<std::int64_t> expiresAt;  // Unix seconds
        bool revoked = false;
    };
    // Lifetime of issued tokens.
    static constexpr std::int64_t kTokenSeconds = 30 * 24 * 3600;

    void registerRoutes(FakeTarvoServer& server) override;

    // Setting up and inspection; call under FakeTarvoServer::withLock, or before
    // any request is made.
    void addUser(const std::string& userId, const std::string& password);
    std::string issueToken(const std::string& userId, std::optional<std::int64_t> expiresAt);
    // Which registration kinds besides "username" the server offers.
    void offerContactKinds(bool email, bool phone) {
        m_offersEmail = email;
        m_offersPhone = phone;
    }
    bool isPendingVerification(const std::string& contact) const { return m_pending.count(contact) > 0; }
    // Accepted link requests in order: contact and purpose.
    const std::vector<std::pair<std::string, std::string>>& linkRequests() const { return m_linkRequests; }

    // The user of a request's bearer token; FakeApiError(401, "unauthorized")
    // for no, unknown, revoked or expired tokens.
    std::string authenticate(const FakeRequest& request) const;
    bool passwordMatches(const std::string& userId, const std::string& password) const;
    bool hasUser(const std::string& userId) const { return m_passwords.count(userId) > 0; }

    // Users, tokens and pending accounts; the switches and the log stay as set.
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

private:
    // A password as held: a random salt and the digest of salt and password.
    struct Password {
        std::string salt;
        std::string digest;
    };
    static Password hashPassword(const std::string& password);
    static bool matches(const Password& held, const std::string& password);
    FakeResponse signIn(const FakeRequest& request, bool registering);

    std::map<std::string, Password> m_passwords;  // user id -> password
    std::map<std::string, Token> m_tokens;        // token digest -> token
    std::map<std::string, Password> m_pending;    // contact -> password
    std::vector<std::pair<std::string, std::string>> m_linkRequests;
    bool m_offersEmail = false;
    bool m_offersPhone = false;
    std::uint64_t m_nextToken = 1;
};

}  // namespace tarvo::test
