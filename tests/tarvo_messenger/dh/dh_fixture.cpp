/*
 * Builds the accounts and server state that the DH tests share. Each account stacks a transport, a
 * client and a controller over the fake server, and the helpers change either the server's state,
 * under its lock, or an account's stored modules. The two sides are separate: a chat or key set on
 * the server is not thereby known to an account. pairUp brings alice and bob to the point where
 * they can seal to each other.
 */
#include "tests/tarvo_messenger/dh/dh_fixture.h"

#include <QCoroTask>

#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/pipeline/message_types.h"
#include "tarvo_messenger/dh/dh_keys.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_keys.h"

namespace tarvo::test {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

// Each step needs the one before: the token for the transport, the transport for the client, and a
// loaded client for the controller. The members are declared in the same order, so they are
// destroyed in reverse and nothing outlives what it refers to.
DhAccount::DhAccount(FakeTarvoServer& server, const QString& userId, ReplyLimits limits) : userId(userId) {
    const std::string token = server.addSignedInUser(userId.toStdString(), kAccountPassword);
    transport = std::make_unique<ApiTransport>(server.origin(), QString::fromStdString(token), limits);
    client = std::make_unique<ReliableClient>(storage, *transport, userId);
    await(client->load());
    dh = std::make_unique<DhController>(*client, *transport);
}

DhAccount::~DhAccount() = default;

void DhAccount::reopen() {
    // Without this reset the new controller would be built while the old one still exists on the
    // same client.
    dh.reset();
    dh = std::make_unique<DhController>(*client, *transport);
}

void DhAccount::setModule(const QString& name, const ordered_json& state) {
    await(client->saveModuleState(name, state));
}

ordered_json DhAccount::dhModule() const {
    return client->moduleSnapshot(QString::fromLatin1(dh_keys::kModule));
}

void DhAccount::setChatRecord(const QString& chatId, ordered_json record) {
    // The whole module is read, changed and saved back, so other chats stay and a record with the
    // same id is replaced.
    ordered_json directory = client->moduleSnapshot(u"directory-v1"_s);
    directory["chats"][chatId.toStdString()] = std::move(record);
    setModule(u"directory-v1"_s, directory);
}

void DhAccount::send(const QString& peerId, const QString& text, const QString& chatId) {
    const MessagePipeline pipeline = await(dh->outgoing(peerId, {}, chatId));
    await(client->enqueue(peerId, MessageDraft(utf8Bytes(text), u"text/plain; charset=utf-8"_s), pipeline, chatId));
    await(client->flush());
}

ordered_json DhAccount::receiveLast() {
    await(client->synchronize());
    const ordered_json document = client->snapshot();
    // Needs at least one stored message, since back() on an empty array is undefined. If the
    // synchronization brings nothing new, this is an older message.
    return document.at("messages").back();
}

DhFixture::DhFixture() {
    server.withLock([this] { server.chats().addDirect(kDhChat.toStdString(), "alice", "bob", "dh"); });
}

std::string DhFixture::serverKey(const std::string& userId) {
    std::string key;
    server.withLock([&] {
        const auto& keys = server.keys().keys();
        const auto it = keys.find(userId);
        if (it != keys.end()) key = it->second;
    });
    return key;
}

void DhFixture::setServerKey(const std::string& userId, const QString& publicKey) {
    server.withLock([&] { server.keys().setKey(userId, publicKey.toStdString()); });
}

QString DhFixture::strayKey() {
    return await(DhIdentity::generate()).publicKey();
}

void DhFixture::addDirectChats(const std::vector<std::pair<QString, const char*>>& chats) {
    for (const auto& [id, mode] : chats) {
        server.withLock([&] { server.chats().addDirect(id.toStdString(), "alice", "bob", mode); });
        // Both accounts get the identical record, so in bob's copy the peer_id is bob himself.
        const nlohmann::ordered_json record{
            {"id", id.toStdString()}, {"type", "direct"}, {"mode", mode}, {"creator_id", "alice"}, {"peer_id", "bob"}};
        alice.setChatRecord(id, record);
        bob.setChatRecord(id, record);
    }
}

void DhFixture::pairUp(bool dhChat) {
    // Both keys must exist before either trust call, because ownPublic() is empty until then and
    // is dereferenced below. A second create on the same account is refused, so call this once per
    // test.
    await(alice.dh->create(kKeyPassword));
    await(bob.dh->create(kKeyPassword));
    await(alice.dh->trust(u"bob"_s, *bob.dh->ownPublic()));
    await(bob.dh->trust(u"alice"_s, *alice.dh->ownPublic()));
    if (!dhChat) return;
    const ordered_json record{
        {"id", kDhChat.toStdString()}, {"type", "direct"}, {"mode", "dh"}, {"creator_id", "alice"}, {"peer_id", "bob"}};
    alice.setChatRecord(kDhChat, record);
    bob.setChatRecord(kDhChat, record);
}

}  // namespace tarvo::test
