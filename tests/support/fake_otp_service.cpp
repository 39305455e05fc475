/*
 * Hands out pad rows by a counter per user and tells how many remain. Both handlers authenticate
 * the user, then pass the body through requireValid before binding, which reads the fields
 * unchecked. A reservation registers an unknown pad and moves the counter, while a status request
 * only reads. The map of pads is the whole state, which save copies out and load puts back.
 */
#include "tests/support/fake_otp_service.h"

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/fake_accounts.h"

namespace tarvo::test {

using nlohmann::ordered_json;

namespace {

const std::string kConflict = "otp_binding_or_writer_conflict";

// regex_match tests the whole string, so exactly 32 lowercase hex digits pass. Uppercase, a longer
// id and the null that stands in for a missing field are refused.
bool isHexId(const ordered_json& value) {
    static const std::regex pattern("[0-9a-f]{32}");
    return value.is_string() && std::regex_match(value.get<std::string>(), pattern);
}

void requireValid(const ordered_json& body, bool withMessageId) {
    const auto rows = body.find("rows");
    // rows has to be a JSON integer from 1 to 4096, so 0, 4097 and 2.0 are refused. The lower
    // bound ensures that a new pad has a first row to give.
    const bool valid =
        isHexId(body.value("chat_id", ordered_json())) && isHexId(body.value("pad_id", ordered_json())) &&
        isHexId(body.value("writer_id", ordered_json())) &&
        (!withMessageId || isHexId(body.value("client_message_id", ordered_json()))) && rows != body.end() &&
        rows->is_number_integer() && rows->get<std::int64_t>() >= 1 && rows->get<std::int64_t>() <= 4096;
    if (!valid) throw FakeApiError{400, "invalid_request"};
}

}  // namespace

FakeOtpService::FakeOtpService(FakeTarvoServer& server) : m_accounts(server.accounts()) {}

void FakeOtpService::registerRoutes(FakeTarvoServer& server) {
    server.route("POST", "/api/v1/otp/reserve", [this](const FakeRequest& request) { return reserve(request); });
    server.route("POST", "/api/v1/otp/status", [this](const FakeRequest& request) { return status(request); });
}

// A pad bound to another chat counts as 0 here, where the handlers answer 409.
std::int64_t FakeOtpService::used(const std::string& chatId, const std::string& padId, const std::string& user) const {
    const auto pad = m_pads.find(padId);
    if (pad == m_pads.end() || pad->second.chatId != chatId) return 0;
    const auto count = pad->second.used.find(user);
    return count == pad->second.used.end() ? 0 : count->second;
}

// The pointer leads into a map node, so it stays valid while other pads are added, until load
// clears the map.
FakeOtpService::Binding* FakeOtpService::binding(const ordered_json& body, bool create) {
    const std::string padId = body.at("pad_id").get<std::string>();
    const std::string chatId = body.at("chat_id").get<std::string>();
    const std::int64_t rows = body.at("rows").get<std::int64_t>();
    auto it = m_pads.find(padId);
    if (it == m_pads.end()) {
        if (!create) return nullptr;
        it = m_pads.emplace(padId, Binding{chatId, rows, {}, {}}).first;
    }
    if (it->second.chatId != chatId || it->second.rows != rows) throw FakeApiError{409, kConflict};
    return &it->second;
}

FakeResponse FakeOtpService::reserve(const FakeRequest& request) {
    const std::string user = m_accounts.authenticate(request);
    const ordered_json body = request.jsonBody();
    requireValid(body, true);
    Binding& pad = *binding(body, true);
    const std::string writer = body.at("writer_id").get<std::string>();
    const auto registered = pad.writers.find(user);
    // Comes before the counter and the writer entry are touched, so a refused writer id costs no
    // row and isn't remembered.
    if (registered != pad.writers.end() && registered->second != writer) throw FakeApiError{409, kConflict};
    std::int64_t& used = pad.used[user];
    // With 3 rows and 2 used, this request gets row 3 with 0 remaining, and the user's next one is
    // refused.
    if (used >= pad.rows) throw FakeApiError{409, "otp_exhausted"};
    pad.writers[user] = writer;
    ++used;
    ordered_json answer = {{"row", used}, {"remaining", pad.rows - used}};
    // The row is already counted, so damaging the answer doesn't give it back.
    if (reserveFilter) reserveFilter(answer);
    return FakeResponse::json(answer);
}

FakeResponse FakeOtpService::status(const FakeRequest& request) {
    const std::string user = m_accounts.authenticate(request);
    const ordered_json body = request.jsonBody();
    requireValid(body, false);
    const Binding* pad = binding(body, false);
    const std::int64_t rows = body.at("rows").get<std::int64_t>();
    // Asking about an unknown pad doesn't register it; the remaining count is then the body's own
    // row count.
    if (!pad)
        return FakeResponse::json(
            {{"used", 0}, {"remaining", rows}, {"writer_owned", false}, {"writer_registered", false}});
    const auto writer = pad->writers.find(user);
    const auto used = pad->used.find(user);
    const std::int64_t count = used == pad->used.end() ? 0 : used->second;
    // Registered but not owned means that the user writes to this pad through another writer id.
    return FakeResponse::json({{"used", count},
                               {"remaining", rows - count},
                               {"writer_owned", writer != pad->writers.end() && writer->second == body.at("writer_id")},
                               {"writer_registered", writer != pad->writers.end()}});
}

ordered_json FakeOtpService::save() const {
    ordered_json saved = ordered_json::object();
    for (const auto& [padId, pad] : m_pads) {
        saved[padId] = {{"chat_id", pad.chatId}, {"rows", pad.rows}, {"writers", pad.writers}, {"used", pad.used}};
    }
    return saved;
}

void FakeOtpService::load(const ordered_json& saved) {
    m_pads.clear();
    for (const auto& [padId, pad] : saved.items()) {
        m_pads[padId] = Binding{pad.at("chat_id").get<std::string>(), pad.at("rows").get<std::int64_t>(),
                                pad.at("writers").get<std::map<std::string, std::string>>(),
                                pad.at("used").get<std::map<std::string, std::int64_t>>()};
    }
}

}  // namespace tarvo::test
