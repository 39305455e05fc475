/*
 * Stores direct chats and communities in one map keyed by chat id and answers questions about
 * their existence, deletion, membership and roles. Callers add chats first, then use memberChat
 * when a refusal must be thrown, or isMember and communityRole when they want a plain answer. view
 * turns a stored chat into the record one user sees, while save and load copy the whole map to
 * JSON and back.
 */
#include "tests/support/fake_chats.h"

#include <utility>

#include "tests/support/fake_server.h"

namespace tarvo::test {

using nlohmann::ordered_json;

// The flag lives among the free-form fields, so a missing or non-boolean "deleted" counts as not
// deleted.
bool FakeChats::Chat::isDeleted() const {
    const auto deleted = fields.find("deleted");
    return deleted != fields.end() && deleted->is_boolean() && deleted->get<bool>();
}

std::string FakeChats::Chat::creator() const {
    return fields.value("creator_id", std::string());
}

// Picks the first member other than the creator: with creator "bob" and members alice and bob it
// gives "alice". In a chat with oneself the map holds one entry, so the loop finds nobody and the
// creator is returned.
std::string FakeChats::Chat::peer() const {
    const std::string made = creator();
    for (const auto& [user, role] : members) {
        if (user != made) return user;
    }
    return made;
}

FakeChats::Chat& FakeChats::addDirect(const std::string& id, const std::string& creator, const std::string& peer,
                                      std::string mode) {
    Chat chat;
    chat.type = "direct";
    chat.mode = std::move(mode);
    chat.members = {{creator, "member"}, {peer, "member"}};
    chat.fields = {{"creator_id", creator}, {"title", ""}};
    // A chat already stored under this id is overwritten. The reference stays valid while other
    // chats are added, until load clears the map.
    return m_chats[id] = std::move(chat);
}

FakeChats::Chat& FakeChats::addCommunity(const std::string& id, const std::string& type,
                                         std::map<std::string, std::string> members, std::string mode) {
    Chat chat;
    chat.type = type;
    chat.mode = std::move(mode);
    chat.members = std::move(members);
    chat.fields = {{"title", id.substr(0, 4)}};
    return m_chats[id] = std::move(chat);
}

void FakeChats::setFields(const std::string& id, const ordered_json& fields) {
    // Throws std::out_of_range for an unknown id. Fields not named here keep their values.
    Chat& chat = m_chats.at(id);
    for (const auto& [key, value] : fields.items()) chat.fields[key] = value;
}

void FakeChats::setGroupBotsEnabled(const std::string& id, bool enabled) {
    m_chats.at(id).groupBots = enabled;
}

FakeChats::Chat* FakeChats::find(const std::string& id) {
    const auto it = m_chats.find(id);
    return it == m_chats.end() ? nullptr : &it->second;
}

const FakeChats::Chat* FakeChats::find(const std::string& id) const {
    const auto it = m_chats.find(id);
    return it == m_chats.end() ? nullptr : &it->second;
}

FakeChats::Chat& FakeChats::memberChat(const std::string& id, const std::string& user, const std::string& refusal) {
    // as_const selects the const overload, without which this would call itself forever; the cast
    // back is allowed because this object is not const.
    return const_cast<Chat&>(std::as_const(*this).memberChat(id, user, refusal));
}

const FakeChats::Chat& FakeChats::memberChat(const std::string& id, const std::string& user,
                                             const std::string& refusal) const {
    const Chat* chat = find(id);
    if (!chat) throw FakeApiError{404, "chat_not_found"};
    // Deletion is tested before membership because deleting a community through the directory
    // empties its members; the other order would answer 403 instead of 410.
    if (chat->isDeleted()) throw FakeApiError{410, "chat_deleted"};
    if (!chat->hasMember(user)) throw FakeApiError{403, refusal};
    return *chat;
}

bool FakeChats::isMember(const std::string& id, const std::string& user) const {
    const Chat* chat = find(id);
    return chat && !chat->isDeleted() && chat->hasMember(user);
}

std::optional<std::string> FakeChats::communityRole(const std::string& id, const std::string& user) const {
    const Chat* chat = find(id);
    if (!chat || chat->isDirect() || chat->isDeleted()) return std::nullopt;
    const auto role = chat->members.find(user);
    return role == chat->members.end() ? std::string() : role->second;
}

ordered_json FakeChats::view(const std::string& id, const std::string& user) const {
    const Chat& chat = m_chats.at(id);
    if (chat.isDirect()) {
        return {{"id", id},
                {"mode", chat.mode},
                {"creator_id", chat.creator()},
                {"peer_id", chat.peer()},
                {"title", chat.fields.value("title", ordered_json(""))}};
    }
    ordered_json record = {{"id", id}, {"type", chat.type}, {"mode", chat.mode}};
    // Stored fields go in first, so the viewer values written after them win over a stored field
    // of the same name.
    for (const auto& [key, value] : chat.fields.items()) record[key] = value;
    const auto role = chat.members.find(user);
    record["viewer_role"] = role == chat.members.end() ? "" : role->second;
    record["viewer_muted"] = chat.muted.count(user) > 0;
    record["viewer_joined_sequence"] = 0;
    record["member_count"] = chat.members.size();
    return record;
}

// {"<chat id>": {"type":"group","mode":"cloud","members":{"olga":"owner"},
//  "fields":{"title":"News"},"muted":["olga"],"group_bots":false}, ...}
ordered_json FakeChats::save() const {
    ordered_json saved = ordered_json::object();
    for (const auto& [id, chat] : m_chats) {
        saved[id] = {{"type", chat.type},     {"mode", chat.mode},   {"members", chat.members},
                     {"fields", chat.fields}, {"muted", chat.muted}, {"group_bots", chat.groupBots}};
    }
    return saved;
}

void FakeChats::load(const ordered_json& saved) {
    // References and pointers handed out by find, addDirect or memberChat before this call dangle
    // afterwards.
    m_chats.clear();
    for (const auto& [id, record] : saved.items()) {
        Chat chat;
        chat.type = record.at("type").get<std::string>();
        chat.mode = record.at("mode").get<std::string>();
        chat.members = record.at("members").get<std::map<std::string, std::string>>();
        chat.fields = record.at("fields");
        chat.muted = record.at("muted").get<std::set<std::string>>();
        chat.groupBots = record.at("group_bots").get<bool>();
        m_chats[id] = std::move(chat);
    }
}

}  // namespace tarvo::test
