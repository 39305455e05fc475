#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_chats.h"
#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// The server's chat, deletion, contact and community endpoints with their
// rules, over the server's one model of chats (FakeChats): a personal chat
// belongs to its creator and peer; creating it again with the same id and
// terms answers success; a deletion of a conversation gets a higher revision
// each time and its "through" (the newest sequence it hides) never falls.
// Community rules: the catalogue lists live public communities and the
// viewer's own, pageSize at a time, after the cursor it gave (cursorPrefix +
// position); actions need membership, "update" an owner or admin, "role" and
// "delete" the owner; the owner cannot leave or lose the role; a deleted
// community refuses everything. Creating again with the same id and fields
// answers the same community.
class FakeDirectoryService : public FakeEndpointGroup {
public:
    // Users, tokens, chats and messages are the server's one model of them.
    explicit FakeDirectoryService(FakeTarvoServer& server);
    void registerRoutes(FakeTarvoServer& server) override;

    // The "through" of user's deletion of a conversation ("@" + chat id, or
    // the peer's id for a direct conversation without chat); nothing when none.
    std::optional<long long> deletedThrough(const std::string& user, const std::string& conversation) const;

    // Contacts and deletions; the chats are the server's (FakeChats).
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

    // The lowest sequence a deletion of a conversation hides through next.
    long long nextThrough = 0;
    // Whether communities created through the API may have bots.
    bool groupBotsForNew = false;
    // Catalogue paging.
    std::size_t pageSize = 20;
    std::string cursorPrefix = "c:";

private:
    FakeChats& chats() const;
    // The community of id (404 "chat_not_found" for none or a personal chat).
    FakeChats::Chat& community(const std::string& id) const;
    // The live community of id with user among its members; 404, 410 or 403 "forbidden" otherwise.
    FakeChats::Chat& memberCommunity(const std::string& id, const std::string& user) const;
    void registerChatRoutes(FakeTarvoServer& server);
    void registerCommunityRoutes(FakeTarvoServer& server);
    nlohmann::ordered_json catalogPage(const FakeRequest& request, const std::string& user) const;
    nlohmann::ordered_json saveCommunity(const FakeRequest& request, const std::string& user, bool creating);
    nlohmann::ordered_json communityAction(const std::string& name, const nlohmann::ordered_json& body,
                                           const std::string& user);
    nlohmann::ordered_json deleteConversation(const nlohmann::ordered_json& body, const std::string& user);
    long long newestSequence(const std::string& user, const std::string& chatId, const std::string& peer) const;

    FakeTarvoServer& m_server;
    const FakeAccounts& m_accounts;
    std::map<std::string, std::map<std::string, std::string>> m_contacts;              // user -> peer -> name
    std::map<std::string, std::map<std::string, nlohmann::ordered_json>> m_deletions;  // user -> key -> record
};

}  // namespace tarvo::test
