/*
 * Runs the request, approve and revoke steps of a bot's grant in a community and lists a
 * community's bots with their newest grant. Routes authenticate the caller, then the step methods
 * check body fields, community role and bot ownership. Grants are appended to a history per bot
 * whose last entry is the current one, and a separate list keeps the bots' display order. The two
 * structures must change together, since list and save look up in one the ids found in the other.
 */
#include "tests/support/fake_community_bots.h"

#include <regex>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_bots.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_json.h"

namespace tarvo::test {

using nlohmann::ordered_json;

namespace {

// The webhook's scheme, host and port, as the service's origin.
std::string originOf(const std::string& url) {
    // Keeps what precedes the first slash, question mark or hash after the scheme, so a port stays
    // and the path goes. A URL of another scheme gives an empty string.
    std::smatch match;
    static const std::regex pattern("^(https?://[^/?#]+)");
    return std::regex_search(url, match, pattern) ? match[1].str() : std::string();
}

}  // namespace

FakeCommunityBots::FakeCommunityBots(FakeTarvoServer& server)
    : m_accounts(server.accounts()), m_chats(server.chats()), m_bots(server.bots()) {}

std::vector<ordered_json> FakeCommunityBots::grants(const std::string& chatId, const std::string& botId) const {
    const auto chat = m_grants.find(chatId);
    if (chat == m_grants.end()) return {};
    const auto bot = chat->second.find(botId);
    return bot == chat->second.end() ? std::vector<ordered_json>{} : bot->second;
}

ordered_json FakeCommunityBots::list(const std::string& chatId) const {
    ordered_json entries = ordered_json::array();
    const auto order = m_order.find(chatId);
    if (order == m_order.end()) return entries;
    for (const std::string& botId : order->second) {
        const auto found = m_bots.findBot(botId);
        // A bot that findBot does not return drops out of the list, though its grants stay stored.
        if (!found) continue;
        const auto& [owner, record] = *found;
        // The newest grant alone counts: when an approved grant is followed by a new pending one,
        // effective is false until that one is approved.
        const ordered_json& grant = m_grants.at(chatId).at(botId).back();
        const bool enabled = record.value("enabled", false);
        entries.push_back({{"bot_id", botId},
                           {"name", record.value("name", "")},
                           {"owner_id", owner},
                           {"service_origin", originOf(record.value("url", ""))},
                           {"effective", enabled && grant["state"] == "approved"},
                           {"grant", grant}});
    }
    return entries;
}

// Returns a reference into the stored history, so approveGrant and revokeGrant change the state in
// place.
ordered_json& FakeCommunityBots::latest(const std::string& chatId, const std::string& botId,
                                        const std::string& grantId) {
    const auto chat = m_grants.find(chatId);
    if (chat == m_grants.end() || !chat->second.count(botId)) throw FakeApiError{404, "grant_not_found"};
    ordered_json& grant = chat->second.at(botId).back();
    // Only the latest grant can change: an older id means the client is behind.
    if (grant["id"] != grantId) throw FakeApiError{409, "grant_changed"};
    return grant;
}

void FakeCommunityBots::requestGrant(const ordered_json& body, const std::string& user) {
    const std::string botId = requireStringField(body, "bot_id");
    const std::string chatId = requireStringField(body, "chat_id");
    const std::string grantId = requireStringField(body, "grant_id");
    const std::string previous = requireStringField(body, "previous_grant_id");
    const auto reply = body.find("reply");
    if (reply == body.end() || !reply->is_boolean()) throw FakeApiError{400, "invalid_request"};
    if (!std::regex_match(grantId, std::regex("^[0-9a-f]{32}$"))) throw FakeApiError{400, "invalid_request"};
    const std::optional<std::string> role = m_chats.communityRole(chatId, user);
    if (!role) throw FakeApiError{404, "chat_not_found"};
    // A role was returned, so the community exists and the result of find needs no null test.
    if (role->empty() || !m_chats.find(chatId)->groupBots) throw FakeApiError{403, "forbidden"};
    const auto found = m_bots.findBot(botId);
    if (!found || found->first != user) throw FakeApiError{403, "forbidden"};
    std::vector<ordered_json>& history = m_grants[chatId][botId];
    // This must come before the check of the previous id. After g2 replaced g1, a retry still
    // names g1 as previous, which no longer matches and would get 409. The stored reply flag is
    // kept even if the retry sends another.
    if (!history.empty() && history.back()["id"] == grantId) return;  // the same request again
    const std::string current = history.empty() ? std::string() : history.back()["id"].get<std::string>();
    if (previous != current) throw FakeApiError{409, "grant_changed"};
    // Done for the first grant alone, so a bot keeps its place and appears once however many
    // grants follow.
    if (history.empty()) m_order[chatId].push_back(botId);
    history.push_back({{"id", grantId}, {"state", "pending"}, {"reply", reply->get<bool>()}});
}

void FakeCommunityBots::approveGrant(const ordered_json& body, const std::string& user) {
    const std::string chatId = requireStringField(body, "chat_id");
    const std::optional<std::string> role = m_chats.communityRole(chatId, user);
    if (!role) throw FakeApiError{404, "chat_not_found"};
    if (*role != "owner") throw FakeApiError{403, "forbidden"};
    ordered_json& grant = latest(chatId, requireStringField(body, "bot_id"), requireStringField(body, "grant_id"));
    // Approving twice is refused: the second call finds "approved" and answers 409.
    if (grant["state"] != "pending") throw FakeApiError{409, "grant_not_pending"};
    grant["state"] = "approved";
}

void FakeCommunityBots::revokeGrant(const ordered_json& body, const std::string& user) {
    const std::string chatId = requireStringField(body, "chat_id");
    const std::string botId = requireStringField(body, "bot_id");
    const std::optional<std::string> role = m_chats.communityRole(chatId, user);
    if (!role) throw FakeApiError{404, "chat_not_found"};
    const auto found = m_bots.findBot(botId);
    // The bot's owner may revoke even after leaving the community, when role is an empty string.
    const bool botOwner = found && found->first == user;
    if (*role != "owner" && !botOwner) throw FakeApiError{403, "forbidden"};
    // No particular state is required, so a repeated revocation succeeds. The grant stays in the
    // history, and the next request must name its id as the previous one.
    latest(chatId, botId, requireStringField(body, "grant_id"))["state"] = "revoked";
}

void FakeCommunityBots::registerRoutes(FakeTarvoServer& server) {
    server.route("GET", "/api/v1/communities/bots", [this](const FakeRequest& request) {
        m_accounts.authenticate(request);
        const std::string chatId = request.query("chat_id").value_or("");
        // An empty user is passed because the community's existence is all that matters here; the
        // role is ignored.
        if (!m_chats.communityRole(chatId, "")) throw FakeApiError{404, "chat_not_found"};
        return FakeResponse::json({{"bots", list(chatId)}});
    });
    for (const char* action : {"request", "approve", "revoke"}) {
        // Each handler captures its own string by value, since it runs after this loop has ended.
        const std::string name = action;
        server.route("POST", "/api/v1/communities/bots/" + name, [this, name](const FakeRequest& request) {
            const std::string user = m_accounts.authenticate(request);
            const ordered_json body = request.jsonBody();
            if (name == "request") {
                requestGrant(body, user);
            } else if (name == "approve") {
                approveGrant(body, user);
            } else {
                revokeGrant(body, user);
            }
            return FakeResponse::json(ordered_json::object());
        });
    }
}

ordered_json FakeCommunityBots::save() const {
    ordered_json saved = ordered_json::object();
    // Walks m_order rather than m_grants, whose keys are sorted, to keep the order of first
    // requests.
    for (const auto& [chatId, botIds] : m_order) {
        ordered_json entries = ordered_json::array();
        for (const std::string& botId : botIds) {
            entries.push_back({{"bot_id", botId}, {"grants", m_grants.at(chatId).at(botId)}});
        }
        saved[chatId] = entries;
    }
    return saved;
}

void FakeCommunityBots::load(const ordered_json& saved) {
    m_order.clear();
    m_grants.clear();
    for (const auto& [chatId, entries] : saved.items()) {
        for (const ordered_json& entry : entries) {
            const std::string botId = entry.at("bot_id").get<std::string>();
            m_order[chatId].push_back(botId);
            m_grants[chatId][botId] = entry.at("grants").get<std::vector<ordered_json>>();
        }
    }
}

}  // namespace tarvo::test
