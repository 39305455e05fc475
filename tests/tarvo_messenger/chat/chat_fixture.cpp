/*
 * Assembles the account and controller that chat tests run on: real client, key and transport
 * objects talking to the fixture's server, with storage in memory. makeController() must come
 * before refresh(), which dereferences the controller. A second call replaces both account and
 * controller but keeps the server, the store and the recorded endings and notices, so a test that
 * loops over cases clears those lists itself.
 */
#include "tests/tarvo_messenger/chat/chat_fixture.h"

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/memory_account_storage.h"

namespace tarvo::test {

std::shared_ptr<SignedInAccount> signedInAccount(const QString& origin, const QString& userId, const QString& token) {
    auto account = std::make_shared<SignedInAccount>();
    account->session = SavedSession{origin, userId, token, std::nullopt};
    account->storage = std::make_unique<MemoryAccountStorage>();
    account->transport = std::make_shared<ApiTransport>(origin, token);
    account->transport->setMetadataOnly(true);
    account->client = std::make_unique<ReliableClient>(*account->storage, *account->transport, userId);
    await(account->client->load());
    account->keys = std::make_unique<DhController>(*account->client, *account->transport);
    await(account->keys->initialize());
    return account;
}

ChatFixture::ChatFixture() {
    token = server.addSignedInUser("alice");
    await(store.write(QStringLiteral("tarvo-device-v1"), QStringLiteral("00112233445566778899aabbccddeeff")));
}

ChatFixture::~ChatFixture() {
    // The signal handlers append to endings and notices, which are declared after the controller
    // and so destroyed before it. Dropping the controller here keeps those lists alive while it
    // shuts down.
    controller.reset();
}

ChatScreenController& ChatFixture::makeController() {
    controller.reset();
    account = signedInAccount(server.origin(), QStringLiteral("alice"), QString::fromStdString(token));
    ChatScreenServices services;
    services.secureStore = &store;
    services.device = &device;
    controller = std::make_unique<ChatScreenController>(account, services);
    // Reads the member at call time, so advance() also moves the time of a controller that already
    // exists.
    controller->setClock([this] { return clock; });
    QObject::connect(controller.get(), &ChatScreenController::ended,
                     [this](const std::optional<QString>& notice) { endings.push_back(notice); });
    QObject::connect(controller.get(), &ChatScreenController::noticeShown,
                     [this](const QString& key) { notices.push_back(key); });
    return *controller;
}

void ChatFixture::refresh() {
    await(controller->refreshOnce());
}

void ChatFixture::fail(const std::string& method, const std::string& path, int status, const std::string& code) {
    server.script(method, path, FakeResponse::error(status, code));
}

}  // namespace tarvo::test
