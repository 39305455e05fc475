#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// The server's chat, deletion, contact and community endpoints with their
// rules: a personal chat belongs to its creator and peer; creating it again
// with the same id and terms answers success; a deletion of a conversation
// gets a higher revision each time and its "through" never falls; community
// actions need membership, and "role" and "delete" need the owner.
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
    // The highest sequence a deletion of a conversation hides next.
    long long nextThrough = 0;

private:
    struct Chat {
        nlohmann::ordered_json record;               // without the viewer's fields
        std::map<std::string, std::string> members;  // communities: user -> role
        std::map<std::string, bool> muted;
    };
    nlohmann::ordered_json view(const Chat& chat, const std::string& user) const;
    bool sees(const Chat& chat, const std::string& user) const;
    Chat& memberChat(const std::string& id, const std::string& user);

    const FakeAccounts& m_accounts;
    std::map<std::string, Chat> m_chats;
    std::map<std::string, std::map<std::string, std::string>> m_contacts;              // user -> peer -> name
    std::map<std::string, std::map<std::string, nlohmann::ordered_json>> m_deletions;  // user -> key -> record
};

}  // namespace tarvo::test
