#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// The server's chat, deletion, contact and community endpoints with their
// rules: a personal chat belongs to its creator and peer; creating it again
// with the same id and terms answers success; a deletion of a conversation
// gets a higher revision each time and its "through" never falls. Community
// rules: the catalogue lists live public communities and the viewer's own,
// pageSize at a time, after the cursor it gave (cursorPrefix + position);
// actions need membership, "update" an owner or admin, "role" and "delete"
// the owner; the owner cannot leave or lose the role; a deleted community
// refuses everything. Creating again with the same id and fields answers
// the same community.
class FakeDirectoryService : public FakeEndpointGroup {
public:
    // Users and tokens are the server's one account model.
    explicit FakeDirectoryService(FakeTarvoServer& server) : m_accounts(server.accounts()) {}
    void registerRoutes(FakeTarvoServer& server) override;

    // Setting up; call under FakeTarvoServer::withLock or before any request.
    // members maps user id to role.
    void addCommunity(const std::string& id, const std::string& type, std::map<std::string, std::string> members);
    // Sets fields of a community's record (e.g. "visibility", "deleted").
    void setCommunityFields(const std::string& id, const nlohmann::ordered_json& fields);
    // Whether the community's bots may be granted (off unless set).
    void setGroupBotsEnabled(const std::string& id, bool enabled);
    bool groupBotsEnabled(const std::string& id) const;
    // The user's role in a live community ("" for none); nothing when there
    // is no such community or it was deleted.
    std::optional<std::string> communityRole(const std::string& id, const std::string& user) const;
    // A personal chat's two users (creator first) and its mode, as the calls
    // fake needs them; nothing for a community or an unknown id.
    struct DirectChat {
        std::vector<std::string> members;
        std::string mode;
    };
    std::optional<DirectChat> directChat(const std::string& id) const;
    // The highest sequence a deletion of a conversation hides next.
    long long nextThrough = 0;
    // Whether communities created through the API may have bots.
    bool groupBotsForNew = false;
    // Catalogue paging.
    std::size_t pageSize = 20;
    std::string cursorPrefix = "c:";

private:
    struct Chat {
        nlohmann::ordered_json record;               // without the viewer's fields
        std::map<std::string, std::string> members;  // communities: user -> role
        std::map<std::string, bool> muted;
        bool groupBots = false;
    };
    nlohmann::ordered_json view(const Chat& chat, const std::string& user) const;
    bool sees(const Chat& chat, const std::string& user) const;
    Chat& memberChat(const std::string& id, const std::string& user);
    void registerCommunityRoutes(FakeTarvoServer& server);
    nlohmann::ordered_json catalogPage(const FakeRequest& request, const std::string& user) const;
    nlohmann::ordered_json saveCommunity(const FakeRequest& request, const std::string& user, bool creating);
    nlohmann::ordered_json communityAction(const std::string& name, const nlohmann::ordered_json& body,
                                           const std::string& user);

    const FakeAccounts& m_accounts;
    std::map<std::string, Chat> m_chats;
    std::map<std::string, std::map<std::string, std::string>> m_contacts;              // user -> peer -> name
    std::map<std::string, std::map<std::string, nlohmann::ordered_json>> m_deletions;  // user -> key -> record
};

}  // namespace tarvo::test
