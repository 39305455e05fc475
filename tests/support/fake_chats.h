#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace tarvo::test {

// The server's chats, the one model that the directory, messages, history,
// calls, attachments and community bots all ask: direct chats between two
// users and communities ("group" or "channel") with their members' roles.
// Not an endpoint group: it has no routes of its own. Touch it only under the
// server's state mutex (FakeTarvoServer::withLock) or before any request.
class FakeChats {
public:
    struct Chat {
        std::string type;            // "direct", "group" or "channel"
        std::string mode = "cloud";  // "cloud", "dh" or "otp"
        // Communities: member -> "owner", "admin" or "member". A direct chat:
        // its creator and its peer, both "member" (one entry when they are the same).
        std::map<std::string, std::string> members;
        // The record's other fields in the order the directory shows them:
        // "creator_id", "title", "description", "visibility", "deleted", ...
        nlohmann::ordered_json fields = nlohmann::ordered_json::object();
        std::set<std::string> muted;
        bool groupBots = false;  // whether the community's bots may be granted

        bool isDirect() const { return type == "direct"; }
        bool isDeleted() const;
        bool hasMember(const std::string& user) const { return members.count(user) > 0; }
        // A direct chat's creator, and the other user (the creator again for a chat with oneself).
        std::string creator() const;
        std::string peer() const;
    };

    // A direct chat that creator made with peer, without a title.
    Chat& addDirect(const std::string& id, const std::string& creator, const std::string& peer,
                    std::string mode = "cloud");
    // A community with the members' roles, titled after the id's first four characters.
    Chat& addCommunity(const std::string& id, const std::string& type, std::map<std::string, std::string> members,
                       std::string mode = "cloud");
    // Sets fields of a chat's record (e.g. "visibility", "deleted", "title").
    void setFields(const std::string& id, const nlohmann::ordered_json& fields);
    // Whether the community's bots may be granted (off unless set).
    void setGroupBotsEnabled(const std::string& id, bool enabled);

    Chat* find(const std::string& id);
    const Chat* find(const std::string& id) const;
    const std::map<std::string, Chat>& all() const { return m_chats; }
    void insert(const std::string& id, Chat chat) { m_chats[id] = std::move(chat); }

    // The membership rule, for every endpoint: the chat of id with user among
    // its members. Throws FakeApiError 404 "chat_not_found" when there is no
    // such chat, 410 "chat_deleted" for a deleted community and 403 refusal
    // (the asking endpoint's code) when user is not a member.
    const Chat& memberChat(const std::string& id, const std::string& user,
                           const std::string& refusal = "not_member") const;
    Chat& memberChat(const std::string& id, const std::string& user, const std::string& refusal = "not_member");
    bool isMember(const std::string& id, const std::string& user) const;
    // The user's role in a live community ("" for none); nothing when there
    // is no such community or it was deleted.
    std::optional<std::string> communityRole(const std::string& id, const std::string& user) const;

    // The record as the directory shows it to user, viewer's fields included for communities.
    nlohmann::ordered_json view(const std::string& id, const std::string& user) const;

    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

private:
    std::map<std::string, Chat> m_chats;
};

}  // namespace tarvo::test
