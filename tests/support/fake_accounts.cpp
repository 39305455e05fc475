#include "tests/support/fake_accounts.h"

#include <QDateTime>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/fake_json.h"

namespace tarvo::test {

namespace {

std::int64_t now() {
    return QDateTime::currentSecsSinceEpoch();
}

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
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++codePoints;
    }
    return codePoints >= 12 && password.size() <= 72;
}

}  // namespace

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
        if (!passwordMatches(userId, current)) throw FakeApiError{403, "invalid_current_password"};
        if (!acceptablePassword(next)) throw FakeApiError{400, "invalid_password"};
        m_passwords[userId] = next;
        return FakeResponse::json({{"password_changed", true}});
    });
    server.route("POST", "/api/v1/auth/logout", [this](const FakeRequest& request) {
        authenticate(request);
        m_tokens[request.bearerToken()].revoked = true;
        return FakeResponse::json({{"ok", true}});
    });
}

void FakeAccounts::addUser(const std::string& userId, const std::string& password) {
    m_passwords[userId] = password;
}

std::string FakeAccounts::issueToken(const std::string& userId, std::optional<std::int64_t> expiresAt) {
    const std::string token = "tok-" + std::to_string(m_nextToken++) + "-" + userId;
    m_tokens[token] = Token{userId, expiresAt, false};
    return token;
}

std::string FakeAccounts::authenticate(const FakeRequest& request) const {
    const auto it = m_tokens.find(request.bearerToken());
    if (it == m_tokens.end() || it->second.revoked || (it->second.expiresAt && now() >= *it->second.expiresAt)) {
        throw FakeApiError{401, "unauthorized"};
    }
    return it->second.userId;
}

bool FakeAccounts::passwordMatches(const std::string& userId, const std::string& password) const {
    const auto it = m_passwords.find(userId);
    return it != m_passwords.end() && it->second == password;
}

FakeResponse FakeAccounts::signIn(const FakeRequest& request, bool registering) {
    const auto body = request.jsonBody();
    const std::string username = requireStringField(body, "username");
    const std::string password = requireStringField(body, "password");
    if (body.contains("login_kind") && !body["login_kind"].is_string()) throw FakeApiError{400, "invalid_request"};
    const std::string kind = body.contains("login_kind") ? body["login_kind"].get<std::string>() : "username";
    if (registering && kind != "username") {
        if ((kind == "email" && !m_offersEmail) || (kind == "phone" && !m_offersPhone) ||
            (kind != "email" && kind != "phone")) {
            throw FakeApiError{400, "contact_registration_unavailable"};
        }
        if (!isContact(username)) throw FakeApiError{400, "invalid_username"};
        if (m_passwords.count(username) || m_pending.count(username)) throw FakeApiError{409, "username_taken"};
        m_pending[username] = password;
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

}  // namespace tarvo::test
