#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;
class FakeBots;
class FakeChats;

// The server's community bot grants: a bot's owner who is a member of a
// community whose bots are enabled requests a grant ("pending"), naming the
// grant it replaces; the community's owner approves a pending grant; the
// owner or the bot's owner revokes. A request repeated with the same grant
// id answers success without a second grant. Every community's bot list is
// open to signed-in users.
class FakeCommunityBots : public FakeEndpointGroup {
public:
    // Communities are the server's chats (FakeChats), bots its bots.
    explicit FakeCommunityBots(FakeTarvoServer& server);
    void registerRoutes(FakeTarvoServer& server) override;

    // Every grant of a community's bot, oldest first; call under withLock.
    std::vector<nlohmann::ordered_json> grants(const std::string& chatId, const std::string& botId) const;

    // {"<chat id>": [{"bot_id": "<id>", "grants": [<grant>, ...]}, ...]}, bots in the order of their first request.
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

private:
    nlohmann::ordered_json list(const std::string& chatId) const;
    void requestGrant(const nlohmann::ordered_json& body, const std::string& user);
    void approveGrant(const nlohmann::ordered_json& body, const std::string& user);
    void revokeGrant(const nlohmann::ordered_json& body, const std::string& user);
    nlohmann::ordered_json& latest(const std::string& chatId, const std::string& botId, const std::string& grantId);

    const FakeAccounts& m_accounts;
    const FakeChats& m_chats;
    const FakeBots& m_bots;
    // chat id -> bot ids in the order of their first request
    std::map<std::string, std::vector<std::string>> m_order;
    // chat id -> bot id -> grants, oldest first: {"id","state","reply"}
    std::map<std::string, std::map<std::string, std::vector<nlohmann::ordered_json>>> m_grants;
};

}  // namespace tarvo::test
