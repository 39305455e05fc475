/*
 * Serves contacts, direct chats, conversation deletions and communities. Chats and communities
 * live in the server's FakeChats, while contacts and deletion records are kept here and are what
 * save and load cover. Every route authenticates first and hands the user to helpers such as
 * saveCommunity, communityAction and deleteConversation, which refuse by throwing FakeApiError.
 * Creating a chat or community can be repeated with the same id: equal terms answer the held
 * record, different ones 409. Deleting a conversation moves a mark kept per user and leaves the
 * messages alone.
 */
#include "tests/support/fake_directory_service.h"

#include <algorithm>
#include <regex>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_message_service.h"

using nlohmann::ordered_json;

namespace tarvo::test {

namespace {

// An empty string passes; a missing key, a value of another type or a body that is not an object
// is a 400.
std::string stringIn(const ordered_json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) throw FakeApiError{400, "invalid_request"};
    return it->get<std::string>();
}

// Code points of UTF-8 text: every byte but the continuation bytes.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    // The letter é is two bytes, C3 and A9; the mask turns A9 into 80, so that byte is skipped and
    // the letter counts once.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace

FakeDirectoryService::FakeDirectoryService(FakeTarvoServer& server) : m_server(server), m_accounts(server.accounts()) {}

FakeChats& FakeDirectoryService::chats() const {
    return m_server.chats();
}

// A direct chat's id answers 404 like an unknown one. Deleted communities are returned, so callers
// that must refuse them check for it themselves.
FakeChats::Chat& FakeDirectoryService::community(const std::string& id) const {
    FakeChats::Chat* chat = chats().find(id);
    if (!chat || chat->isDirect()) throw FakeApiError{404, "chat_not_found"};
    return *chat;
}

FakeChats::Chat& FakeDirectoryService::memberCommunity(const std::string& id, const std::string& user) const {
    // Called for its refusal alone: memberChat accepts direct chats, which must not pass as
    // communities.
    community(id);
    return chats().memberChat(id, user, "forbidden");
}

// conversation is the key deleteConversation stores under: the peer's id, or "@" and the chat id.
// Nothing is returned when the user has no deletion record for it.
std::optional<long long> FakeDirectoryService::deletedThrough(const std::string& user,
                                                              const std::string& conversation) const {
    const auto byUser = m_deletions.find(user);
    if (byUser == m_deletions.end()) return std::nullopt;
    const auto record = byUser->second.find(conversation);
    if (record == byUser->second.end()) return std::nullopt;
    return record->second.at("through").get<long long>();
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
    // The map yields communities in id order, and the cursor's index counts entries of this
    // filtered list, which is rebuilt for each request and can differ between users.
    for (const auto& [id, chat] : chats().all()) {
        if (chat.isDirect() || chat.isDeleted()) continue;
        if (chat.fields.value("visibility", "") == "public" || chat.hasMember(user)) {
            listed.push_back(chats().view(id, user));
        }
    }
    ordered_json page = ordered_json::array();
    std::size_t next = start;
    // With five communities and a pageSize of 2, start 0 sends entries 0 and 1 and gives next 2
    // with has_more true; start 4 sends the last one and gives next 5 with has_more false. A start
    // past the end sends an empty page and repeats the same position.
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
    // Limits are in code points: 80 two-byte letters take 160 bytes and still fit. An overlong
    // description is reported as "invalid_title" as well.
    if (blank || characters(title) > 80 || characters(description) > 1000) throw FakeApiError{400, "invalid_title"};
    if (!creating) {
        FakeChats::Chat& chat = memberCommunity(id, user);
        const std::string role = chat.members.at(user);
        if (role != "owner" && role != "admin") throw FakeApiError{403, "forbidden"};
        chat.fields["title"] = title;
        chat.fields["description"] = description;
        return chats().view(id, user);
    }
    const std::string type = stringIn(body, "type");
    if (!std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) throw FakeApiError{400, "invalid_request"};
    if (type != "group" && type != "channel") throw FakeApiError{400, "invalid_request"};
    // The comparison below covers creator_id, so another user's create with the same id is a
    // conflict. ordered_json objects compare equal only when their keys come in the same order, so
    // this order must match the stored one.
    const ordered_json fields = {
        {"creator_id", user}, {"title", title}, {"description", description}, {"visibility", "public"}};
    if (const FakeChats::Chat* held = chats().find(id)) {
        // A retry with the same id and fields is the same community.
        if (held->type != type || held->mode != "cloud" || held->fields != fields) {
            // The original request repeated after a rename or a deletion also lands here, because
            // the stored fields have changed since; the id of a deleted community cannot be used
            // again.
            throw FakeApiError{409, "chat_exists"};
        }
        return chats().view(id, user);
    }
    FakeChats::Chat& chat = chats().addCommunity(id, type, {{user, "owner"}});
    // Replaces the title that addCommunity derived from the id, along with the rest of the fields.
    chat.fields = fields;
    chat.groupBots = groupBotsForNew;
    return chats().view(id, user);
}

ordered_json FakeDirectoryService::communityAction(const std::string& name, const ordered_json& body,
                                                   const std::string& user) {
    const std::string id = stringIn(body, "id");
    if (name == "join") {
        FakeChats::Chat& chat = community(id);
        if (chat.isDeleted()) throw FakeApiError{410, "chat_deleted"};
        // emplace leaves an existing entry alone, so an owner or admin who joins again keeps the
        // role.
        chat.members.emplace(user, "member");
        return chats().view(id, user);
    }
    FakeChats::Chat& chat = memberCommunity(id, user);
    const bool owner = chat.members.at(user) == "owner";
    if (name == "leave") {
        // Keeping the owner in place leaves someone who can assign roles and delete the community.
        if (owner) throw FakeApiError{409, "owner_cannot_leave"};
        chat.members.erase(user);
        // Without this a user who leaves and comes back would still be muted.
        chat.muted.erase(user);
    } else if (name == "mute") {
        const auto muted = body.find("muted");
        if (muted == body.end() || !muted->is_boolean()) throw FakeApiError{400, "invalid_request"};
        if (muted->get<bool>()) {
            chat.muted.insert(user);
        } else {
            chat.muted.erase(user);
        }
    } else if (!owner) {
        // join, leave and mute are dealt with above, so the branches from here on are for the
        // owner alone.
        throw FakeApiError{403, "forbidden"};
    } else if (name == "role") {
        const std::string target = stringIn(body, "user_id");
        const std::string role = stringIn(body, "role");
        if (role != "admin" && role != "member") throw FakeApiError{400, "invalid_role"};
        const auto member = chat.members.find(target);
        if (member == chat.members.end()) throw FakeApiError{404, "member_not_found"};
        // Ownership cannot be changed or handed over: "owner" is refused as a new role above and
        // as the target's current role here.
        if (member->second == "owner") throw FakeApiError{403, "forbidden"};
        member->second = role;
    } else {
        // Reached by "delete", the one registered name left. The record stays with its flag set,
        // so later member requests get 410 rather than 404.
        chat.members.clear();
        chat.muted.clear();
        chat.fields["deleted"] = true;
    }
    return chats().view(id, user);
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
        const std::string id = request.query("id").value_or("");
        // A community removed by the delete action is still shown, with its flag among the fields
        // and an empty member list.
        const FakeChats::Chat& chat = community(id);
        ordered_json members = ordered_json::array();
        if (chat.hasMember(user)) {
            for (const auto& [member, role] : chat.members) members.push_back({{"user_id", member}, {"role", role}});
        }
        return FakeResponse::json(
            {{"chat", chats().view(id, user)}, {"members", members}, {"group_bots_enabled", chat.groupBots}});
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

long long FakeDirectoryService::newestSequence(const std::string& user, const std::string& chatId,
                                               const std::string& peer) const {
    const FakeMessageService& messages = m_server.messages();
    const std::vector<std::size_t>* positions = messages.conversation(
        chatId.empty() ? FakeMessageService::directScope(user, peer) : FakeMessageService::chatScope(chatId));
    // The stored positions are indexes into messages(), and the last one gives the newest
    // sequence; a conversation without messages gives 0.
    if (!positions || positions->empty()) return 0;
    return messages.messages()[positions->back()].at("sequence").get<long long>();
}

ordered_json FakeDirectoryService::deleteConversation(const ordered_json& body, const std::string& user) {
    const std::string peer = stringIn(body, "peer_id");
    const std::string chatId = body.contains("chat_id") ? stringIn(body, "chat_id") : std::string();
    if (!chatId.empty()) {
        const FakeChats::Chat* chat = chats().find(chatId);
        // A non-member gets the same 404 as for an unknown chat, unlike the 403 that memberChat
        // would throw.
        if (!chat || !chat->hasMember(user)) throw FakeApiError{404, "chat_not_found"};
    }
    // The "@" keeps chat ids apart from peer ids within the one map.
    const std::string key = chatId.empty() ? peer : "@" + chatId;
    // Inserts a null on first use, which the next two lines read as revision 1 and an earlier mark
    // of 0.
    ordered_json& stored = m_deletions[user][key];
    const long long revision = stored.is_null() ? 1 : stored["revision"].get<long long>() + 1;
    const long long before = stored.is_null() ? 0 : stored["through"].get<long long>();
    // The mark never moves back. With nextThrough 0, an earlier mark of 7 and newest sequence 12
    // it becomes 12; deleting again with no new messages keeps 12 and still raises the revision.
    const long long through = std::max({nextThrough, before, newestSequence(user, chatId, peer)});
    stored = {{"chat_id", chatId}, {"peer_id", peer}, {"revision", revision}, {"through", through}};
    return stored;
}

void FakeDirectoryService::registerChatRoutes(FakeTarvoServer& server) {
    server.route("GET", "/api/v1/chats", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        ordered_json list = ordered_json::array();
        for (const auto& [id, chat] : chats().all()) {
            if (chat.hasMember(user)) list.push_back(chats().view(id, user));
        }
        return FakeResponse::json({{"chats", list}});
    });
    server.route("POST", "/api/v1/chats", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const ordered_json body = request.jsonBody();
        const std::string id = stringIn(body, "id");
        const std::string mode = stringIn(body, "mode");
        const std::string peer = stringIn(body, "peer_id");
        const std::string title = stringIn(body, "title");
        if (id.size() != 32) throw FakeApiError{400, "invalid_request"};
        // Keys follow the order view writes for a direct chat; in another order the comparison
        // below would fail for an equal retry.
        const ordered_json record = {
            {"id", id}, {"mode", mode}, {"creator_id", user}, {"peer_id", peer}, {"title", title}};
        if (const FakeChats::Chat* held = chats().find(id)) {
            // A retry with the same id and terms is the same chat.
            if (!held->isDirect() || chats().view(id, user) != record) throw FakeApiError{409, "chat_exists"};
            return FakeResponse::json({{"chat", record}});
        }
        chats().addDirect(id, user, peer, mode).fields["title"] = title;
        return FakeResponse::json({{"chat", record}});
    });
    server.route("GET", "/api/v1/chats/deletions", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        ordered_json list = ordered_json::array();
        if (const auto mine = m_deletions.find(user); mine != m_deletions.end()) {
            for (const auto& [key, record] : mine->second) list.push_back(record);
        }
        return FakeResponse::json({{"deletions", list}});
    });
    server.route("POST", "/api/v1/chats/delete", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        return FakeResponse::json(deleteConversation(request.jsonBody(), user));
    });
}

void FakeDirectoryService::registerRoutes(FakeTarvoServer& server) {
    registerChatRoutes(server);
    server.route("GET", "/api/v1/contacts", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        ordered_json list = ordered_json::array();
        if (const auto mine = m_contacts.find(user); mine != m_contacts.end()) {
            for (const auto& [peer, name] : mine->second) {
                list.push_back({{"peer_id", peer}, {"name", name}, {"peer_deleted", false}});
            }
        }
        return FakeResponse::json({{"contacts", list}});
    });
    server.route("POST", "/api/v1/contacts", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const ordered_json body = request.jsonBody();
        // Posting a known peer again replaces the name.
        m_contacts[user][stringIn(body, "peer_id")] = stringIn(body, "name");
        return FakeResponse::json(ordered_json::object());
    });
    server.route("POST", "/api/v1/contacts/delete", [this](const FakeRequest& request) {
        const std::string user = m_accounts.authenticate(request);
        const std::string peer = stringIn(request.jsonBody(), "peer_id");
        if (const auto mine = m_contacts.find(user); mine != m_contacts.end()) mine->second.erase(peer);
        return FakeResponse::json(ordered_json::object());
    });
    registerCommunityRoutes(server);
}

// {"contacts": {"alice": {"bob": "Bob"}},
//  "deletions": {"alice": {"@<chat id>": {"chat_id","peer_id","revision","through"}}}}
ordered_json FakeDirectoryService::save() const {
    return {{"contacts", m_contacts}, {"deletions", m_deletions}};
}

void FakeDirectoryService::load(const ordered_json& saved) {
    m_contacts = saved.at("contacts").get<std::map<std::string, std::map<std::string, std::string>>>();
    m_deletions.clear();
    for (const auto& [user, records] : saved.at("deletions").items()) {
        // Revisions and marks continue from the saved values at the next deletion.
        for (const auto& [key, record] : records.items()) m_deletions[user][key] = record;
    }
}

}  // namespace tarvo::test
