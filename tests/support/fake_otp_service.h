#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// The server's side of pad rows: POST /api/v1/otp/reserve and /status.
// A pad serves one chat and one row count. In it, each user writes through one
// writer id (the first one seen); each user's rows are handed out once, from 1
// up, and never again. Refusals: 409 "otp_binding_or_writer_conflict" (pad of
// another chat or row count, another writer id), 409 "otp_exhausted" (no row
// left), 400 "invalid_request" (a malformed body).
class FakeOtpService : public FakeEndpointGroup {
public:
    // Users and tokens are the server's one account model.
    explicit FakeOtpService(FakeTarvoServer& server);
    void registerRoutes(FakeTarvoServer& server) override;

    // Test hook to damage a reservation's answer {"row", "remaining"}.
    std::function<void(nlohmann::ordered_json& answer)> reserveFilter;

    // Rows handed out to user in (chat, pad); under the server's lock.
    std::int64_t used(const std::string& chatId, const std::string& padId, const std::string& user) const;

    // {"<pad id>": {"chat_id", "rows", "writers": {user: writer id}, "used": {user: rows}}}
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

private:
    struct Binding {
        std::string chatId;
        std::int64_t rows = 0;
        std::map<std::string, std::string> writers;  // user -> writer id
        std::map<std::string, std::int64_t> used;    // user -> rows handed out
    };

    FakeResponse reserve(const FakeRequest& request);
    FakeResponse status(const FakeRequest& request);
    // The pad's binding, checked against the body's chat and row count; a new
    // pad is registered when create is set, else nullptr.
    Binding* binding(const nlohmann::ordered_json& body, bool create);

    const FakeAccounts& m_accounts;
    std::map<std::string, Binding> m_pads;  // pad id -> binding
};

}  // namespace tarvo::test
