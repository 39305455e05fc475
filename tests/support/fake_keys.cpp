/*
 * Keeps one public key per user and serves its lookup, publishing and rotation. The handlers
 * authenticate first; changes touch only the authenticated user's own entry, while a lookup may
 * name another user. Keys from request bodies pass through requireKey, so they can be compared as
 * plain strings afterwards.
 */
#include "tests/support/fake_keys.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_json.h"

namespace tarvo::test {

namespace {

// Accepts "04" and 128 lower-case hex digits, 130 characters in all. Upper case is refused, so one
// key has one spelling here. A missing field answers "invalid_request", a malformed one
// "invalid_public_key".
std::string requireKey(const nlohmann::ordered_json& body, const char* field) {
    static const std::regex pattern("^04[0-9a-f]{128}$");
    std::string key = requireStringField(body, field);
    if (!std::regex_match(key, pattern)) throw FakeApiError{400, "invalid_public_key"};
    return key;
}

}  // namespace

std::string FakeKeys::fingerprint(const std::string& publicKeyHex) {
    // The hash covers the decoded bytes, not the hex text, so a client must decode before hashing
    // to get the same value.
    const QByteArray raw = QByteArray::fromHex(QByteArray::fromStdString(publicKeyHex));
    return QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex().toStdString();
}

void FakeKeys::registerRoutes(FakeTarvoServer& server) {
    server.route("GET", "/api/v1/keys", [this](const FakeRequest& r) { return get(r); });
    server.route("POST", "/api/v1/keys", [this](const FakeRequest& r) { return publish(r); });
    server.route("POST", "/api/v1/keys/rotate", [this](const FakeRequest& r) { return rotate(r); });
    server.route("POST", "/api/v1/keys/rotation/cancel", [this](const FakeRequest& r) { return cancelRotation(r); });
}

// The server names the key's owner "_id", as in its other records.
FakeResponse FakeKeys::keyAnswer(const std::string& userId) const {
    // at() throws for a user without a key, so callers check for the entry or store it first.
    const std::string& key = m_keys.at(userId);
    return FakeResponse::json({{"_id", userId}, {"public_key", key}, {"fingerprint", fingerprint(key)}});
}

FakeResponse FakeKeys::get(const FakeRequest& request) const {
    m_accounts.authenticate(request);
    const auto userId = request.query("user_id");
    if (!userId) throw FakeApiError{400, "invalid_request"};
    if (!m_keys.count(*userId)) throw FakeApiError{404, "key_not_found"};
    return keyAnswer(*userId);
}

// Publishing the held key again is accepted; replacing it takes a rotation.
FakeResponse FakeKeys::publish(const FakeRequest& request) {
    const std::string userId = m_accounts.authenticate(request);
    const std::string key = requireKey(request.jsonBody(), "public_key");
    const auto held = m_keys.find(userId);
    if (held != m_keys.end() && held->second != key) throw FakeApiError{409, "key_already_registered"};
    m_keys[userId] = key;
    return keyAnswer(userId);
}

FakeResponse FakeKeys::rotate(const FakeRequest& request) {
    const std::string userId = m_accounts.authenticate(request);
    const auto body = request.jsonBody();
    const std::string previous = requireKey(body, "previous_key");
    const std::string next = requireKey(body, "public_key");
    // The password is checked before the held key is compared, so a wrong password answers 403
    // even when previous_key is out of date.
    if (!m_accounts.passwordMatches(userId, requireStringField(body, "password"))) {
        throw FakeApiError{403, "invalid_credentials"};
    }
    const auto held = m_keys.find(userId);
    // A user who has published nothing gets the same code. So does a repeat of a rotation from A
    // to B that already took effect, as B is held by then.
    if (held == m_keys.end() || held->second != previous) throw FakeApiError{409, "key_mismatch"};
    held->second = next;
    return keyAnswer(userId);
}

// Tells how an interrupted rotation ended, from the key the server holds.
FakeResponse FakeKeys::cancelRotation(const FakeRequest& request) const {
    const std::string userId = m_accounts.authenticate(request);
    const auto body = request.jsonBody();
    const std::string previous = requireKey(body, "previous_key");
    const std::string next = requireKey(body, "public_key");
    const auto held = m_keys.find(userId);
    // A user without a key matches neither submitted key, since requireKey lets only full-length
    // keys through; the answer is then "superseded" with a null public_key.
    const std::string current = held == m_keys.end() ? std::string() : held->second;
    // For a rotation from A to B, a held B means "applied", a held A "cancelled" and another key
    // "superseded". The new key is tested first, so equal keys give "applied". The stored key is
    // left as it is.
    const char* state = current == next ? "applied" : current == previous ? "cancelled" : "superseded";
    nlohmann::ordered_json answer{{"state", state}};
    answer["public_key"] = current.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(current);
    return FakeResponse::json(answer);
}

nlohmann::ordered_json FakeKeys::save() const {
    return nlohmann::ordered_json(m_keys);
}

// Replaces the whole map; keys set before the call are dropped.
void FakeKeys::load(const nlohmann::ordered_json& saved) {
    m_keys = saved.get<std::map<std::string, std::string>>();
}

}  // namespace tarvo::test
