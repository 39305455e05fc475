#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_bots.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_community_bots.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"
#include "tests/tarvo_messenger/directory/directory_fixture.h"

namespace tarvo::test {

// Chat ids of the community tests' communities.
inline const std::string kGardenId(32, 'a');
inline const std::string kNewsId(32, 'b');

// One signed-in user's account and directory against the shared fake server.
struct CommunityUser {
    // stored: the account document; none for a fresh account.
    CommunityUser(FakeTarvoServer& server, const std::string& userId, std::optional<QByteArray> stored);

    MemoryAccountStorage storage;
    std::unique_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;
    std::unique_ptr<DirectoryController> directory;

    // The stored record of a chat; null when there is none.
    nlohmann::ordered_json stored(const std::string& chatId) const;
};

// The fake server with communities, bots and grants, and kMe signed in.
struct CommunityServer {
    explicit CommunityServer(QByteArray stored = document({}));

    // A further user, signed in with a fresh account.
    std::unique_ptr<CommunityUser> signIn(const std::string& userId);
    // A community with the members' roles; public, so the catalogue lists it.
    void addCommunity(const std::string& id, const std::string& type, const std::string& title,
                      std::map<std::string, std::string> members);

    FakeTarvoServer server;
    FakeDirectoryService& service = server.directory();
    FakeChats& chats = server.chats();
    FakeBots& bots = server.bots();
    FakeCommunityBots& grants = server.communityBots();
    std::unique_ptr<CommunityUser> me;
};

}  // namespace tarvo::test
