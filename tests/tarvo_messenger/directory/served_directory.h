/*
 * Joins a fake server to a real transport, a client on in-memory storage and a directory
 * controller, with the account already loaded when the constructor returns.
 */
#pragma once

#include <QByteArray>
#include <memory>
#include <string>

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"
#include "tests/tarvo_messenger/directory/directory_fixture.h"

namespace tarvo::test {

// The directory of kMe against the fake server over HTTPS, for the screens
// and links that change contacts, chats and communities.
struct ServedDirectory {
    explicit ServedDirectory(QByteArray stored = document({})) : storage(std::move(stored)) {
        server.withLock([this] {
            // The user and the token must exist before the transport is built, since it is given
            // the token.
            server.accounts().addUser(kMe, "pw");
            token = server.accounts().issueToken(kMe, std::nullopt);
        });
        transport = std::make_unique<ApiTransport>(server.origin(), QString::fromStdString(token));
        client = std::make_unique<ReliableClient>(storage, *transport, QString::fromLatin1(kMe));
        await(client->load());
        directory = std::make_unique<DirectoryController>(*client, *transport);
    }

    // Declaration order matters: the two references are taken from the server, and members are
    // destroyed from last to first, so the directory goes before the client and the transport it
    // was built on.
    FakeTarvoServer server;
    FakeDirectoryService& service = server.directory();
    FakeChats& chats = server.chats();
    std::string token;
    MemoryAccountStorage storage;
    std::unique_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;
    std::unique_ptr<DirectoryController> directory;
};

}  // namespace tarvo::test
