#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// Published Diffie-Hellman public keys (130 lower-case hex characters, the
// uncompressed P-256 point) and their rotation. Refusals with the server's
// codes: 409 "key_already_registered" (publishing a key other than the held
// one), 403 "invalid_credentials" (a wrong account password at rotation);
// 409 "key_mismatch" (a rotation from a key that is not the held one) and the
// 400/404 codes are the fake's own, as no caller tells them apart.
class FakeKeys : public FakeEndpointGroup {
public:
    explicit FakeKeys(const FakeAccounts& accounts) : m_accounts(accounts) {}

    void registerRoutes(FakeTarvoServer& server) override;

    // Call under FakeTarvoServer::withLock, or before any request is made.
    void setKey(const std::string& userId, const std::string& publicKeyHex) { m_keys[userId] = publicKeyHex; }
    const std::map<std::string, std::string>& keys() const { return m_keys; }

    // {"alice": "04…"}: every user's published key.
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

    // Lower-case hex SHA-256 of the key's 65 raw bytes.
    static std::string fingerprint(const std::string& publicKeyHex);

private:
    FakeResponse get(const FakeRequest& request) const;
    FakeResponse publish(const FakeRequest& request);
    FakeResponse rotate(const FakeRequest& request);
    FakeResponse cancelRotation(const FakeRequest& request) const;
    FakeResponse keyAnswer(const std::string& userId) const;

    const FakeAccounts& m_accounts;
    std::map<std::string, std::string> m_keys;  // user id -> public key hex
};

}  // namespace tarvo::test
