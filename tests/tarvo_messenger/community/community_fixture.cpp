/*
 * Sets up signed-in test users against one shared fake server. The user constructor registers the
 * account and takes a token under the server's lock, then builds transport, client and directory
 * in turn, since each is passed the ones before it, and blocks until the client has loaded.
 */
#include "tests/tarvo_messenger/community/community_fixture.h"

#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"

namespace tarvo::test {

using nlohmann::ordered_json;

CommunityUser::CommunityUser(FakeTarvoServer& server, const std::string& userId, std::optional<QByteArray> stored) {
    // The account document must be in storage before load() runs below.
    if (stored) storage.text = *stored;
    std::string token;
    server.withLock([&] {
        server.accounts().addUser(userId, "pw");
        token = server.accounts().issueToken(userId, std::nullopt);
    });
    transport = std::make_unique<ApiTransport>(server.origin(), QString::fromStdString(token));
    client = std::make_unique<ReliableClient>(storage, *transport, QString::fromStdString(userId));
    await(client->load());
    directory = std::make_unique<DirectoryController>(*client, *transport);
}

ordered_json CommunityUser::stored(const std::string& chatId) const {
    const ordered_json state = directory->state();
    const auto chats = state.find("chats");
    // A missing "chats" section and an unknown chat give the same null, so tests can check absence
    // with is_null().
    if (chats == state.end() || !chats->contains(chatId)) return nullptr;
    return chats->at(chatId);
}

// me is declared last in the struct, so the server is already built when the user signs in on it.
CommunityServer::CommunityServer(QByteArray stored) : me(std::make_unique<CommunityUser>(server, kMe, stored)) {}

std::unique_ptr<CommunityUser> CommunityServer::signIn(const std::string& userId) {
    return std::make_unique<CommunityUser>(server, userId, std::nullopt);
}

void CommunityServer::addCommunity(const std::string& id, const std::string& type, const std::string& title,
                                   std::map<std::string, std::string> members) {
    server.withLock([&] {
        chats.addCommunity(id, type, std::move(members));
        chats.setFields(id, {{"title", title}, {"visibility", "public"}});
    });
}

}  // namespace tarvo::test
