/*
 * Keeps each user's bots as JSON records and serves the routes that list, create, update, rotate
 * and delete them. A handler authenticates the caller, finds or checks the record, and answers
 * with it; create and rotate add fresh credentials. Records live in m_bots by owner, while m_ids
 * gathers ids across all users for the duplicate check. addBot fills both, for requests, test
 * setup and load alike.
 */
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

// A missing key and an empty text pass, a value of another type does not. rfind from position 0 is
// a prefix test and is case-sensitive.
bool httpsOrEmpty(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    const std::string url = it->get<std::string>();
    return url.empty() || url.rfind("https://", 0) == 0;
}

// The server's own checks of the URLs a record carries.
void checkUrls(const ordered_json& body) {
    bool valid = httpsOrEmpty(body, "url");
    for (const char* key : {"incoming_processor", "outgoing_processor"}) {
        const auto processor = body.find(key);
        if (processor == body.end()) continue;
        // A processor sent as null ends up here too; only leaving the key out skips the check.
        if (!processor->is_object()) throw FakeApiError{400, "invalid_processor"};
        const auto enabled = processor->find("enabled");
        // Only a JSON true switches a processor on; 1 or "true" counts as off, and its URL is then
        // not checked.
        const bool on = enabled != processor->end() && enabled->is_boolean() && enabled->get<bool>();
        // An enabled processor needs a URL that is present and not empty. httpsOrEmpty must run
        // first: value() would throw a type error on a URL that is not text.
        if (on && (!httpsOrEmpty(*processor, "url") || processor->value("url", std::string()).empty())) valid = false;
    }
    // Raised after the loop, so a malformed processor is reported ahead of a bad URL.
    if (!valid) throw FakeApiError{400, "invalid_bot_url"};
}

}  // namespace

// Searches the bots of all users, which is how another user's bot (403) is told from an unknown id
// (404). The reference points into m_bots and holds until that owner's list grows or shrinks.
ordered_json& FakeBots::ownBot(const std::string& userId, const ordered_json& body) {
    const std::string id = requireStringField(body, "id");
    for (auto& [owner, records] : m_bots) {
        for (ordered_json& record : records) {
            if (record.at("id") != id) continue;
            if (owner != userId) throw FakeApiError{403, "forbidden"};
            return record;
        }
    }
    throw FakeApiError{404, "bot_not_found"};
}

// Token and secret share one running number, so each issue differs: a create as the first issue
// ends in "-1", a rotate after it in "-2". They are put in the reply and not in the stored record.
ordered_json FakeBots::credentials(const ordered_json& record) {
    ++m_issued;
    const std::string id = record.at("id").get<std::string>();
    return {{"bot", record},
            {"token", "bot-token-" + id + "-" + std::to_string(m_issued)},
            {"webhook_secret", "secret-" + id + "-" + std::to_string(m_issued)}};
}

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
        // Called for its check; the value itself is copied with the other kept keys.
        requireStringField(body, "name");
        if (!std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) throw FakeApiError{400, "invalid_bot_id"};
        if (m_ids.count(id)) throw FakeApiError{409, "bot_exists"};
        checkUrls(body);
        ordered_json record = ordered_json::object();
        for (const char* key : kKept) {
            if (body.contains(key)) record[key] = body.at(key);
        }
        // These three are the server's own fields. They are not in kKept, so a client cannot set
        // them.
        record["connection_pending"] = false;
        record["http_status"] = 0;
        record["status"] = "waiting";
        addBot(user, record);
        // Logged after all checks have passed, so refused bodies do not appear.
        m_creates.push_back(request.body);
        return FakeResponse::json(credentials(record));
    });
    server.route("POST", "/api/v1/bots/update", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const ordered_json body = request.jsonBody();
        ordered_json& record = ownBot(user, body);
        // Must come before the loop: record is the stored object, and a refused update may not
        // leave it half changed.
        checkUrls(body);
        for (const char* key : kKept) {
            // A key the client leaves out keeps its old value.
            if (body.contains(key)) record[key] = body.at(key);
        }
        return FakeResponse::json({{"bot", record}, {"token", nullptr}});
    });
    server.route("POST", "/api/v1/bots/rotate", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        // The parsed body is a temporary, but the reference returned points into m_bots and
        // outlives it.
        const ordered_json& record = ownBot(user, request.jsonBody());
        return FakeResponse::json(credentials(record));
    });
    server.route("POST", "/api/v1/bots/delete", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const ordered_json body = request.jsonBody();
        // A copy, since the stored record is erased below while its id is still compared and the
        // reply still needs it.
        const ordered_json record = ownBot(user, body);
        auto& records = m_bots[user];
        std::erase_if(records, [&](const ordered_json& bot) { return bot.at("id") == record.at("id"); });
        return FakeResponse::json({{"bot", record}});
    });
}

// The id is read before record is moved from; without an "id" this throws and stores nothing.
void FakeBots::addBot(const std::string& userId, ordered_json record) {
    m_ids.insert(record.at("id").get<std::string>());
    m_bots[userId].push_back(std::move(record));
}

// Looks up with find, so asking for a user without bots gives an empty list and adds no entry.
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

ordered_json FakeBots::save() const {
    return {{"bots", m_bots}, {"issued", m_issued}};
}

// Going through addBot rebuilds m_ids, which is not saved. The restored count lets credentials go
// on from the saved number.
void FakeBots::load(const ordered_json& saved) {
    m_bots.clear();
    m_ids.clear();
    for (const auto& [user, records] : saved.at("bots").items()) {
        for (const ordered_json& record : records) addBot(user, record);
    }
    m_issued = saved.at("issued").get<int>();
}

}  // namespace tarvo::test
