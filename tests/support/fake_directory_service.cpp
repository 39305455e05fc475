#include "tests/support/fake_directory_service.h"

#include <regex>

#include "tests/support/fake_accounts.h"

using nlohmann::ordered_json;

namespace tarvo::test {

namespace {

std::string stringIn(const ordered_json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) throw FakeApiError{400, "invalid_request"};
    return it->get<std::string>();
}

// Code points of UTF-8 text: every byte but the continuation bytes.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace

std::optional<FakeDirectoryService::DirectChat> FakeDirectoryService::directChat(const std::string& id) const {
    const auto it = m_chats.find(id);
    if (it == m_chats.end() || it->second.record.contains("type")) return std::nullopt;
    const ordered_json& record = it->second.record;
    return DirectChat{{record.at("creator_id").get<std::string>(), record.at("peer_id").get<std::string>()},
                      record.at("mode").get<std::string>()};
}

void FakeDirectoryService::addCommunity(const std::string& id, const std::string& type,
                                        std::map<std::string, std::string> members) {
    Chat chat;
    chat.record = {{"id", id}, {"type", type}, {"mode", "cloud"}, {"title", id.substr(0, 4)}};
    chat.members = std::move(members);
    m_chats[id] = std::move(chat);
}

void FakeDirectoryService::setCommunityFields(const std::string& id, const ordered_json& fields) {
    for (const auto& [key, value] : fields.items()) m_chats.at(id).record[key] = value;
}

bool FakeDirectoryService::sees(const Chat& chat, const std::string& user) const {
    if (chat.record.contains("type")) return chat.members.count(user) > 0;
    return chat.record["creator_id"].get<std::string>() == user || chat.record["peer_id"].get<std::string>() == user;
}

ordered_json FakeDirectoryService::view(const Chat& chat, const std::string& user) const {
    ordered_json record = chat.record;
    if (record.contains("type")) {
        const auto role = chat.members.find(user);
        record["viewer_role"] = role == chat.members.end() ? "" : role->second;
        const auto muted = chat.muted.find(user);
        record["viewer_muted"] = muted != chat.muted.end() && muted->second;
        record["viewer_joined_sequence"] = 0;
        record["member_count"] = chat.members.size();
    }
    return record;
}

FakeDirectoryService::Chat& FakeDirectoryService::memberChat(const std::string& id, const std::string& user) {
    const auto it = m_chats.find(id);
    if (it == m_chats.end() || !it->second.record.contains("type")) throw FakeApiError{404, "chat_not_found"};
    if (it->second.record.value("deleted", false)) throw FakeApiError{410, "chat_deleted"};
    if (!it->second.members.count(user)) throw FakeApiError{403, "forbidden"};
    return it->second;
}

void FakeDirectoryService::setGroupBotsEnabled(const std::string& id, bool enabled) {
    m_chats.at(id).groupBots = enabled;
}

bool FakeDirectoryService::groupBotsEnabled(const std::string& id) const {
    const auto it = m_chats.find(id);
    return it != m_chats.end() && it->second.groupBots;
}

std::optional<std::string> FakeDirectoryService::communityRole(const std::string& id, const std::string& user) const {
    const auto it = m_chats.find(id);
    if (it == m_chats.end() || !it->second.record.contains("type") || it->second.record.value("deleted", false))
        return std::nullopt;
    const auto role = it->second.members.find(user);
    return role == it->second.members.end() ? std::string() : role->second;
}

ordered_json FakeDirectoryService::catalogPage(const FakeRequest& request, const std::string& user) const {
    // The cursor must be one this server gave: a client that cuts it short
    // or drops part of it gets an error, not another page.
    const std::string after = request.query("after").value_or("");
    std::size_t start = 0;
    if (!after.empty()) {
        if (after.rfind(cursorPrefix, 0) != 0) throw FakeApiError{400, "invalid_cursor"};
        const std::string position = after.substr(cursorPrefix.size());
        if (position.empty() || position.find_first_not_of("0123456789") != std::string::npos)
            throw FakeApiError{400, "invalid_cursor"};
        start = std::stoul(position);
    }
    std::vector<ordered_json> listed;
    for (const auto& [id, chat] : m_chats) {
        if (!chat.record.contains("type") || chat.record.value("deleted", false)) continue;
        if (chat.record.value("visibility", "") == "public" || chat.members.count(user)) {
            listed.push_back(view(chat, user));
        }
    }
    ordered_json page = ordered_json::array();
    std::size_t next = start;
    for (; next < listed.size() && next < start + pageSize; ++next) page.push_back(listed[next]);
    return {{"communities", page},
            {"next_cursor", cursorPrefix + std::to_string(next)},
            {"has_more", next < listed.size()}};
}

ordered_json FakeDirectoryService::saveCommunity(const FakeRequest& request, const std::string& user, bool creating) {
    const ordered_json body = request.jsonBody();
    const std::string id = stringIn(body, "id");
    const std::string title = stringIn(body, "title");
    const std::string description = stringIn(body, "description");
    const bool blank = title.find_first_not_of(" \t\n") == std::string::npos;
    if (blank || characters(title) > 80 || characters(description) > 1000) throw FakeApiError{400, "invalid_title"};
    if (!creating) {
        Chat& chat = memberChat(id, user);
        const std::string role = chat.members[user];
        if (role != "owner" && role != "admin") throw FakeApiError{403, "forbidden"};
        chat.record["title"] = title;
        chat.record["description"] = description;
        return view(chat, user);
    }
    const std::string type = stringIn(body, "type");
    if (!std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) throw FakeApiError{400, "invalid_request"};
    if (type != "group" && type != "channel") throw FakeApiError{400, "invalid_request"};
    ordered_json record = {{"id", id},
                           {"type", type},
                           {"mode", "cloud"},
                           {"creator_id", user},
                           {"title", title},
                           {"description", description},
                           {"visibility", "public"}};
    if (const auto it = m_chats.find(id); it != m_chats.end()) {
        // A retry with the same id and fields is the same community.
        if (it->second.record != record) throw FakeApiError{409, "chat_exists"};
        return view(it->second, user);
    }
    Chat chat;
    chat.record = record;
    chat.members[user] = "owner";
    chat.groupBots = groupBotsForNew;
    m_chats[id] = std::move(chat);
    return view(m_chats[id], user);
}

ordered_json FakeDirectoryService::communityAction(const std::string& name, const ordered_json& body,
                                                   const std::string& user) {
    const std::string id = stringIn(body, "id");
    if (name == "join") {
        const auto it = m_chats.find(id);
        if (it == m_chats.end() || !it->second.record.contains("type")) throw FakeApiError{404, "chat_not_found"};
        if (it->second.record.value("deleted", false)) throw FakeApiError{410, "chat_deleted"};
        it->second.members.emplace(user, "member");
        return view(it->second, user);
    }
    Chat& chat = memberChat(id, user);
    const bool owner = chat.members[user] == "owner";
    if (name == "leave") {
        if (owner) throw FakeApiError{409, "owner_cannot_leave"};
        chat.members.erase(user);
    } else if (name == "mute") {
        const auto muted = body.find("muted");
        if (muted == body.end() || !muted->is_boolean()) throw FakeApiError{400, "invalid_request"};
        chat.muted[user] = muted->get<bool>();
    } else if (!owner) {
        throw FakeApiError{403, "forbidden"};
    } else if (name == "role") {
        const std::string target = stringIn(body, "user_id");
        const std::string role = stringIn(body, "role");
        if (role != "admin" && role != "member") throw FakeApiError{400, "invalid_role"};
        const auto member = chat.members.find(target);
        if (member == chat.members.end()) throw FakeApiError{404, "member_not_found"};
        if (member->second == "owner") throw FakeApiError{403, "forbidden"};
        member->second = role;
    } else {
        chat.members.clear();
        chat.record["deleted"] = true;
    }
    return view(chat, user);
}

void FakeDirectoryService::registerCommunityRoutes(FakeTarvoServer& server) {
    server.route("GET", "/api/v1/communities", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        return FakeResponse::json(catalogPage(request, user));
    });
    // Any signed-in user may look up a community by id, member or not; the
    // members only its members see.
    server.route("GET", "/api/v1/communities/info", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const auto it = m_chats.find(request.query("id").value_or(""));
        if (it == m_chats.end() || !it->second.record.contains("type")) throw FakeApiError{404, "chat_not_found"};
        const Chat& chat = it->second;
        ordered_json members = ordered_json::array();
        if (chat.members.count(user)) {
            for (const auto& [member, role] : chat.members) members.push_back({{"user_id", member}, {"role", role}});
        }
        return FakeResponse::json(
            {{"chat", view(chat, user)}, {"members", members}, {"group_bots_enabled", chat.groupBots}});
    });
    for (const bool creating : {true, false}) {
        server.route("POST", creating ? "/api/v1/communities/create" : "/api/v1/communities/update",
                     [this, creating](const FakeRequest& request) {
                         const std::string user = m_accounts.authenticate(request);
                         return FakeResponse::json(saveCommunity(request, user, creating));
                     });
    }
    for (const char* action : {"join", "leave", "mute", "role", "delete"}) {
        const std::string name = action;
        server.route("POST", "/api/v1/communities/" + name, [this, name](const FakeRequest& request) {
            const std::string user = m_accounts.authenticate(request);
            return FakeResponse::json(communityAction(name, request.jsonBody(), user));
        });
    }
}

void FakeDirectoryService::registerRoutes(FakeTarvoServer& server) {
    server.route("GET", "/api/v1/chats", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        ordered_json chats = ordered_json::array();
        for (const auto& [id, chat] : m_chats) {
            if (sees(chat, user)) chats.push_back(view(chat, user));
        }
        return FakeResponse::json({{"chats", chats}});
    });
    server.route("POST", "/api/v1/chats", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const ordered_json body = request.jsonBody();
        const std::string id = stringIn(body, "id");
        ordered_json record = {{"id", id},
                               {"mode", stringIn(body, "mode")},
                               {"creator_id", user},
                               {"peer_id", stringIn(body, "peer_id")},
                               {"title", stringIn(body, "title")}};
        if (id.size() != 32) throw FakeApiError{400, "invalid_request"};
        if (const auto it = m_chats.find(id); it != m_chats.end()) {
            // A retry with the same id and terms is the same chat.
            if (it->second.record != record) throw FakeApiError{409, "chat_exists"};
            return FakeResponse::json({{"chat", record}});
        }
        m_chats[id] = Chat{record, {}, {}};
        return FakeResponse::json({{"chat", record}});
    });
    server.route("GET", "/api/v1/chats/deletions", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        ordered_json list = ordered_json::array();
        for (const auto& [key, record] : m_deletions[user]) list.push_back(record);
        return FakeResponse::json({{"deletions", list}});
    });
    server.route("POST", "/api/v1/chats/delete", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const ordered_json body = request.jsonBody();
        const std::string peer = stringIn(body, "peer_id");
        const std::string chatId = body.contains("chat_id") ? stringIn(body, "chat_id") : std::string();
        if (!chatId.empty()) {
            const auto it = m_chats.find(chatId);
            if (it == m_chats.end() || !sees(it->second, user)) throw FakeApiError{404, "chat_not_found"};
        }
        const std::string key = chatId.empty() ? peer : "@" + chatId;
        ordered_json& stored = m_deletions[user][key];
        const long long revision = stored.is_null() ? 1 : stored["revision"].get<long long>() + 1;
        const long long through = std::max(nextThrough, stored.is_null() ? 0 : stored["through"].get<long long>());
        stored = {{"chat_id", chatId}, {"peer_id", peer}, {"revision", revision}, {"through", through}};
        return FakeResponse::json(stored);
    });
    server.route("GET", "/api/v1/contacts", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        ordered_json list = ordered_json::array();
        for (const auto& [peer, name] : m_contacts[user]) {
            list.push_back({{"peer_id", peer}, {"name", name}, {"peer_deleted", false}});
        }
        return FakeResponse::json({{"contacts", list}});
    });
    server.route("POST", "/api/v1/contacts", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const ordered_json body = request.jsonBody();
        m_contacts[user][stringIn(body, "peer_id")] = stringIn(body, "name");
        return FakeResponse::json(ordered_json::object());
    });
    server.route("POST", "/api/v1/contacts/delete", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        m_contacts[user].erase(stringIn(request.jsonBody(), "peer_id"));
        return FakeResponse::json(ordered_json::object());
    });
    registerCommunityRoutes(server);
}

}  // namespace tarvo::test
