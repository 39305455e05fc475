#include "tests/support/fake_bots.h"

#include <regex>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_json.h"

namespace tarvo::test {

using nlohmann::ordered_json;

namespace {

// The keys a client sends that the server keeps; "client_context" is not shown back.
const char* const kKept[] = {
    "id",         "name",        "url",          "chat_ids",           "all_personal_chats", "enabled",
    "allow_bots", "permissions", "auto_connect", "incoming_processor", "outgoing_processor"};

}  // namespace

void FakeBots::registerRoutes(FakeTarvoServer& server) {
    server.route("GET", "/api/v1/bots", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        ordered_json list = ordered_json::array();
        for (const ordered_json& bot : bots(user)) list.push_back(bot);
        return FakeResponse::json({{"bots", list}});
    });
    server.route("POST", "/api/v1/bots", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const ordered_json body = request.jsonBody();
        const std::string id = requireStringField(body, "id");
        requireStringField(body, "name");
        if (!std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) throw FakeApiError{400, "invalid_bot_id"};
        if (m_ids.count(id)) throw FakeApiError{409, "bot_exists"};
        ordered_json record = ordered_json::object();
        for (const char* key : kKept) {
            if (body.contains(key)) record[key] = body.at(key);
        }
        record["connection_pending"] = false;
        record["http_status"] = 0;
        record["status"] = "waiting";
        addBot(user, record);
        m_creates.push_back(request.body);
        return FakeResponse::json({{"bot", record}, {"token", "bot-token-" + id}, {"webhook_secret", "secret-" + id}});
    });
}

void FakeBots::addBot(const std::string& userId, ordered_json record) {
    m_ids.insert(record.at("id").get<std::string>());
    m_bots[userId].push_back(std::move(record));
}

std::vector<ordered_json> FakeBots::bots(const std::string& userId) const {
    const auto it = m_bots.find(userId);
    return it == m_bots.end() ? std::vector<ordered_json>{} : it->second;
}

std::optional<std::pair<std::string, ordered_json>> FakeBots::findBot(const std::string& botId) const {
    for (const auto& [user, records] : m_bots) {
        for (const ordered_json& record : records) {
            if (record.value("id", "") == botId) return std::pair{user, record};
        }
    }
    return std::nullopt;
}

}  // namespace tarvo::test
