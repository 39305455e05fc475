/*
 * Answers the account routes of the fake server from maps in memory: passwords by user id,
 * registrations by contact that await verification, and tokens by digest. Registering and logging
 * in share signIn(), which issues a token that authenticate() later looks up for the routes that
 * need a user. Refusals are thrown as FakeApiError with a status and a code. Passwords and tokens
 * are held only as SHA-256 digests, and save() and load() carry them between runs together with
 * the token counter.
 */
#include "tests/support/fake_accounts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/fake_json.h"

namespace tarvo::test {

namespace {

std::int64_t now() {
    return QDateTime::currentSecsSinceEpoch();
}

// One to 128 characters, the first a letter or digit. Neither '@' nor a leading '+' can pass, so a
// plain user id never looks like a contact to isContact().
bool validUserId(const std::string& id) {
    static const std::regex pattern("^[a-zA-Z0-9][a-zA-Z0-9_.:-]{0,127}$");
    return std::regex_match(id, pattern);
}

bool isContact(const std::string& text) {
    return text.find('@') != std::string::npos || (!text.empty() && text.front() == '+');
}

// At least 12 code points (UTF-8 lead bytes) and at most 72 bytes.
bool acceptablePassword(const std::string& password) {
    std::size_t codePoints = 0;
    for (const char c : password) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. Twelve two-byte
        // letters make 12 code points in 24 bytes and pass; 19 four-byte characters make 76 bytes
        // and fail.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++codePoints;
    }
    return codePoints >= 12 && password.size() <= 72;
}

std::string sha256Hex(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

}  // namespace

FakeAccounts::Password FakeAccounts::hashPassword(const std::string& password) {
    QByteArray salt(16, Qt::Uninitialized);
    // fillRange counts 32-bit values, so 16 / 4 = 4 of them fill the whole uninitialised salt.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), salt.size() / 4);
    Password held;
    held.salt = salt.toHex().toStdString();
    // The hash covers the salt's hex text, not its raw bytes, followed by the password. matches()
    // must join them the same way, or no stored password would match again.
    held.digest = sha256Hex(held.salt + password);
    return held;
}

bool FakeAccounts::matches(const Password& held, const std::string& password) {
    return sha256Hex(held.salt + password) == held.digest;
}

void FakeAccounts::registerRoutes(FakeTarvoServer& server) {
    server.route("POST", "/api/v1/auth/register", [this](const FakeRequest& r) { return signIn(r, true); });
    server.route("POST", "/api/v1/auth/login", [this](const FakeRequest& r) { return signIn(r, false); });
    server.route("GET", "/api/v1/auth/options", [this](const FakeRequest&) {
        return FakeResponse::json({{"username", true}, {"email", m_offersEmail}, {"phone", m_offersPhone}});
    });
    server.route("POST", "/api/v1/auth/link/request", [this](const FakeRequest& request) {
        const auto body = request.jsonBody();
        const std::string contact = requireStringField(body, "username");
        const std::string purpose = requireStringField(body, "purpose");
        if (purpose != "reset" && purpose != "verify") throw FakeApiError{400, "invalid_request"};
        if (!isContact(contact)) throw FakeApiError{400, "invalid_username"};
        // The request is only recorded, and the answer is the same whether or not the contact has
        // an account.
        m_linkRequests.emplace_back(contact, purpose);
        return FakeResponse::json({{"ok", true}});
    });
    server.route("GET", "/api/v1/me", [this](const FakeRequest& request) {
        return FakeResponse::json({{"kind", "user"}, {"id", authenticate(request)}});
    });
    // The password change keeps every token; the new password follows the
    // sign-up rule (12 code points, at most 72 UTF-8 bytes).
    server.route("POST", "/api/v1/auth/password", [this](const FakeRequest& request) {
        const std::string userId = authenticate(request);
        const auto body = request.jsonBody();
        const std::string current = requireStringField(body, "current_password");
        const std::string next = requireStringField(body, "new_password");
        // Checked before the new password, so a wrong current password gives 403 even when the new
        // one would be refused too.
        if (!passwordMatches(userId, current)) throw FakeApiError{403, "invalid_current_password"};
        if (!acceptablePassword(next)) throw FakeApiError{400, "invalid_password"};
        m_passwords[userId] = hashPassword(next);
        return FakeResponse::json({{"password_changed", true}});
    });
    server.route("POST", "/api/v1/auth/logout", [this](const FakeRequest& request) {
        // Throws for an unknown token, so the lookup below finds an existing entry and never adds
        // an empty one. The entry stays in the map, marked as revoked.
        authenticate(request);
        m_tokens[sha256Hex(request.bearerToken())].revoked = true;
        return FakeResponse::json({{"ok", true}});
    });
}

// Applies no rule to the id or password and replaces the password of an existing user; signIn()
// makes its checks before calling this.
void FakeAccounts::addUser(const std::string& userId, const std::string& password) {
    m_passwords[userId] = hashPassword(password);
}

std::string FakeAccounts::issueToken(const std::string& userId, std::optional<std::int64_t> expiresAt) {
    // The counter keeps tokens distinct even for one user: at 3, alice gets "tok-3-alice". Only
    // the digest is stored, so the caller must keep the returned text.
    const std::string token = "tok-" + std::to_string(m_nextToken++) + "-" + userId;
    m_tokens[sha256Hex(token)] = Token{userId, expiresAt, false};
    return token;
}

std::string FakeAccounts::authenticate(const FakeRequest& request) const {
    const auto it = m_tokens.find(sha256Hex(request.bearerToken()));
    // A token is already refused in the second it expires: with expiresAt 1000 it works at 999 and
    // not at 1000. One without expiresAt lasts until it is revoked. All refusals look the same to
    // the client.
    if (it == m_tokens.end() || it->second.revoked || (it->second.expiresAt && now() >= *it->second.expiresAt)) {
        throw FakeApiError{401, "unauthorized"};
    }
    return it->second.userId;
}

bool FakeAccounts::passwordMatches(const std::string& userId, const std::string& password) const {
    const auto it = m_passwords.find(userId);
    return it != m_passwords.end() && matches(it->second, password);
}

FakeResponse FakeAccounts::signIn(const FakeRequest& request, bool registering) {
    const auto body = request.jsonBody();
    const std::string username = requireStringField(body, "username");
    const std::string password = requireStringField(body, "password");
    // Refused here because get<std::string>() on another JSON type would throw the library's own
    // error in place of a 400.
    if (body.contains("login_kind") && !body["login_kind"].is_string()) throw FakeApiError{400, "invalid_request"};
    const std::string kind = body.contains("login_kind") ? body["login_kind"].get<std::string>() : "username";
    if (registering && kind != "username") {
        if ((kind == "email" && !m_offersEmail) || (kind == "phone" && !m_offersPhone) ||
            (kind != "email" && kind != "phone")) {
            throw FakeApiError{400, "contact_registration_unavailable"};
        }
        if (!isContact(username)) throw FakeApiError{400, "invalid_username"};
        if (m_passwords.count(username) || m_pending.count(username)) throw FakeApiError{409, "username_taken"};
        // A contact waits here without a token. Login reads only m_passwords, so until the contact
        // is there it gets 401.
        m_pending[username] = hashPassword(password);
        return FakeResponse::json({{"verification_required", true}});
    }
    if (registering) {
        if (!validUserId(username)) throw FakeApiError{400, "invalid_username"};
        if (password.empty()) throw FakeApiError{400, "invalid_password"};
        if (m_passwords.count(username)) throw FakeApiError{409, "username_taken"};
        addUser(username, password);
    } else if (!passwordMatches(username, password)) {
        throw FakeApiError{401, "invalid_credentials"};
    }
    const std::int64_t expiresAt = now() + kTokenSeconds;
    const std::string token = issueToken(username, expiresAt);
    return FakeResponse::json({{"token", token}, {"user_id", username}, {"expires_at", expiresAt}});
}

namespace {

// Serves both the user and the pending map, which hold the same kind of entry.
nlohmann::ordered_json savePasswords(const auto& passwords) {
    nlohmann::ordered_json saved = nlohmann::ordered_json::object();
    for (const auto& [id, held] : passwords) saved[id] = {{"salt", held.salt}, {"sha256", held.digest}};
    return saved;
}

}  // namespace

// {"users": {"alice": {"salt":"<hex>","sha256":"<hex>"}}, "pending": {<contact>: <the same>},
//  "tokens": {"<sha256 of the token>": {"user_id":"alice","expires_at":1760000000,"revoked":false}},
//  "next_token": 3}
nlohmann::ordered_json FakeAccounts::save() const {
    nlohmann::ordered_json tokens = nlohmann::ordered_json::object();
    for (const auto& [digest, token] : m_tokens) {
        tokens[digest] = {{"user_id", token.userId},
                          {"expires_at", token.expiresAt ? nlohmann::ordered_json(*token.expiresAt) : nullptr},
                          {"revoked", token.revoked}};
    }
    return {{"users", savePasswords(m_passwords)},
            {"pending", savePasswords(m_pending)},
            {"tokens", tokens},
            {"next_token", m_nextToken}};
}

// Replaces what is held instead of merging with it. Fields are read with at(), so a missing one
// throws rather than becoming a default.
void FakeAccounts::load(const nlohmann::ordered_json& saved) {
    const auto loadPasswords = [](const nlohmann::ordered_json& list) {
        std::map<std::string, Password> passwords;
        for (const auto& [id, held] : list.items()) {
            passwords[id] = Password{held.at("salt").get<std::string>(), held.at("sha256").get<std::string>()};
        }
        return passwords;
    };
    m_passwords = loadPasswords(saved.at("users"));
    m_pending = loadPasswords(saved.at("pending"));
    m_tokens.clear();
    for (const auto& [digest, token] : saved.at("tokens").items()) {
        const auto& expires = token.at("expires_at");
        m_tokens[digest] = Token{token.at("user_id").get<std::string>(),
                                 expires.is_null() ? std::nullopt : std::optional(expires.get<std::int64_t>()),
                                 token.at("revoked").get<bool>()};
    }
    // Restored so that new tokens go on from the saved count and don't repeat the text of an
    // earlier one, whose digest may still be in the map.
    m_nextToken = saved.at("next_token").get<std::uint64_t>();
}

}  // namespace tarvo::test
