#include "tests/support/fake_directory_service.h"

#include "tests/support/fake_accounts.h"

using nlohmann::ordered_json;

namespace tarvo::test {

namespace {

std::string stringIn(const ordered_json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) throw FakeApiError{400, "invalid_request"};
    return it->get<std::string>();
}

}  // namespace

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
    }
    return record;
}

FakeDirectoryService::Chat& FakeDirectoryService::memberChat(const std::string& id, const std::string& user) {
    const auto it = m_chats.find(id);
    if (it == m_chats.end() || !it->second.record.contains("type")) throw FakeApiError{404, "chat_not_found"};
    if (!it->second.members.count(user)) throw FakeApiError{403, "forbidden"};
    return it->second;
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
    // Any signed-in user may look up a community by id, member or not.
    server.route("GET", "/api/v1/communities/info", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const auto it = m_chats.find(request.query("id").value_or(""));
        if (it == m_chats.end() || !it->second.record.contains("type")) throw FakeApiError{404, "chat_not_found"};
        return FakeResponse::json({{"chat", view(it->second, user)}});
    });
    for (const char* action : {"join", "leave", "mute", "role", "delete"}) {
        const std::string name = action;
        server.route("POST", "/api/v1/communities/" + name, [this, name](const FakeRequest& request) {
            const std::string user = m_accounts.authenticate(request);
            const ordered_json body = request.jsonBody();
            const std::string id = stringIn(body, "id");
            if (name == "join") {
                const auto it = m_chats.find(id);
                if (it == m_chats.end() || !it->second.record.contains("type"))
                    throw FakeApiError{404, "chat_not_found"};
                it->second.members.emplace(user, "member");
                return FakeResponse::json(view(it->second, user));
            }
            Chat& chat = memberChat(id, user);
            if (name == "leave") {
                chat.members.erase(user);
            } else if (name == "mute") {
                const auto muted = body.find("muted");
                if (muted == body.end() || !muted->is_boolean()) throw FakeApiError{400, "invalid_request"};
                chat.muted[user] = muted->get<bool>();
            } else {
                if (chat.members[user] != "owner") throw FakeApiError{403, "forbidden"};
                if (name == "role") {
                    chat.members[stringIn(body, "user_id")] = stringIn(body, "role");
                } else {
                    chat.members.clear();
                }
            }
            return FakeResponse::json(view(chat, user));
        });
    }
}

}  // namespace tarvo::test
