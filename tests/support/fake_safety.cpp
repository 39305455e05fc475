/*
 * Keeps the safety state of each user in maps keyed by user id and serves it through routes. Apart
 * from the options, each route authenticates first and acts only for that user. The handlers check
 * the body before they change anything, so a refused request leaves consents, reports, blocks and
 * deletions as they were. Tests can set up and read the same state directly, and save and load
 * carry it over without the terms themselves.
 */
#include "tests/support/fake_safety.h"

#include <nlohmann/json.hpp>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_json.h"

namespace tarvo::test {

void FakeSafety::registerRoutes(FakeTarvoServer& server) {
    // Before registration there is no user, so nothing is accepted yet.
    server.route("GET", "/api/v1/safety/options", [this](const FakeRequest&) {
        return FakeResponse::json({{"enabled", m_enabled}, {"accepted", false}, {"version", m_version}});
    });
    server.route("GET", "/api/v1/safety/policy", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        return FakeResponse::json({{"enabled", m_enabled}, {"accepted", hasAccepted(user)}, {"version", m_version}});
    });
    server.route("POST", "/api/v1/safety/consent", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const auto body = request.jsonBody();
        const std::string version = requireStringField(body, "version");
        const auto adult = body.find("adult_eligible");
        // Only a JSON true passes; a missing field, false or the string "true" answers 400, even
        // when the version is outdated too.
        if (adult == body.end() || !adult->is_boolean() || !adult->get<bool>()) {
            throw FakeApiError{400, "adult_eligibility_required"};
        }
        if (version != m_version) throw FakeApiError{409, "policy_version_mismatch"};
        // m_accepted keeps just the user's latest version, while m_consents gains an entry for
        // every post, repeats included.
        m_accepted[user] = version;
        m_consents.emplace_back(user, version);
        return FakeResponse::json({{"ok", true}});
    });
    server.route("POST", "/api/v1/safety/reports", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const auto body = request.jsonBody();
        const std::string id = requireStringField(body, "client_report_id");
        const std::string kind = requireStringField(body, "kind");
        const std::string reason = requireStringField(body, "reason");
        if (kind != "ai" && kind != "user" && kind != "message") throw FakeApiError{400, "invalid_kind"};
        if (reason.empty()) throw FakeApiError{400, "reason_required"};
        if (kind == "message" && !body.contains("message_id")) throw FakeApiError{400, "message_required"};
        // The field checks above also apply to a repeat, so a malformed one is refused. A valid
        // repeat by the same user answers ok without comparing its contents with the first;
        // another user's use of the id answers 409.
        const auto known = m_reportIds.find(id);
        if (known != m_reportIds.end()) {
            if (known->second != user) throw FakeApiError{409, "report_exists"};
            return FakeResponse::json({{"ok", true}});
        }
        m_reportIds[id] = user;
        // Stores the raw body rather than the parsed one, so a test sees exactly what the client
        // sent.
        m_reports.push_back(request.body);
        return FakeResponse::json({{"ok", true}});
    });
    server.route("POST", "/api/v1/safety/block", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const std::string target = requireStringField(request.jsonBody(), "user_id");
        if (target == user) throw FakeApiError{400, "cannot_block_self"};
        if (!m_accounts.hasUser(target)) throw FakeApiError{404, "user_not_found"};
        auto& list = m_blocks[user];
        // Blocking someone twice answers ok both times but keeps one entry at its first position.
        if (std::find(list.begin(), list.end(), target) == list.end()) list.push_back(target);
        return FakeResponse::json({{"ok", true}});
    });
    server.route("POST", "/api/v1/safety/unblock", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const std::string target = requireStringField(request.jsonBody(), "user_id");
        // Removes every matching entry, including duplicates that block() may have added, as it
        // doesn't look for them. Unblocking someone who isn't blocked changes nothing and still
        // answers ok.
        std::erase(m_blocks[user], target);
        return FakeResponse::json({{"ok", true}});
    });
    server.route("GET", "/api/v1/safety/blocks", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const std::string& target : blocked(user)) list.push_back({{"target_id", target}});
        return FakeResponse::json({{"blocks", list}});
    });
    server.route("POST", "/api/v1/auth/delete", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const auto body = request.jsonBody();
        const std::string password = requireStringField(body, "password");
        const auto confirm = body.find("confirm");
        // Compared as JSON, so the string "true" or the number 1 doesn't confirm. This comes
        // before the password check, so an unconfirmed request answers 400 even with a wrong
        // password.
        if (confirm == body.end() || *confirm != true) throw FakeApiError{400, "confirmation_required"};
        if (!m_accounts.passwordMatches(user, password)) throw FakeApiError{403, "invalid_password"};
        // Only marks the deletion as pending; the account itself isn't touched here, and a
        // repeated request gives the same result.
        m_deletions[user] = true;
        return FakeResponse::json({{"status", "pending"}});
    });
}

// Returns a copy, so the caller's list doesn't follow later blocks. A user without an entry gets
// an empty list.
std::vector<std::string> FakeSafety::blocked(const std::string& userId) const {
    const auto it = m_blocks.find(userId);
    return it == m_blocks.end() ? std::vector<std::string>{} : it->second;
}

// Acceptance holds only for the terms now set: after accepting "3", a user counts as not accepted
// once requireTerms sets "4", though the old entry stays.
bool FakeSafety::hasAccepted(const std::string& userId) const {
    const auto it = m_accepted.find(userId);
    return it != m_accepted.end() && it->second == m_version;
}

// {"accepted": {"alice": "3"}, "consents": [["alice", "3"]], "reports": ["<body>"],
//  "report_ids": {"<client report id>": "alice"}, "blocks": {"alice": ["bob"]}, "deletions": ["alice"]}
nlohmann::ordered_json FakeSafety::save() const {
    // Deletions are written as a plain list of user ids, from which load rebuilds the map with
    // true for each.
    nlohmann::ordered_json deletions = nlohmann::ordered_json::array();
    for (const auto& [user, pending] : m_deletions) {
        if (pending) deletions.push_back(user);
    }
    return {{"accepted", m_accepted},    {"consents", m_consents}, {"reports", m_reports},
            {"report_ids", m_reportIds}, {"blocks", m_blocks},     {"deletions", deletions}};
}

// Replaces the state instead of merging into it. The terms aren't part of saved, so restored
// acceptances are judged against the version set in this object.
void FakeSafety::load(const nlohmann::ordered_json& saved) {
    m_accepted = saved.at("accepted").get<std::map<std::string, std::string>>();
    m_consents = saved.at("consents").get<std::vector<std::pair<std::string, std::string>>>();
    m_reports = saved.at("reports").get<std::vector<std::string>>();
    m_reportIds = saved.at("report_ids").get<std::map<std::string, std::string>>();
    m_blocks = saved.at("blocks").get<std::map<std::string, std::vector<std::string>>>();
    m_deletions.clear();
    for (const auto& user : saved.at("deletions")) m_deletions[user.get<std::string>()] = true;
}

}  // namespace tarvo::test
