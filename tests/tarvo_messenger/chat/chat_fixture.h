#pragma once

#include <gtest/gtest.h>
#include <QDateTime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/device/device_identity.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo::test {

class FakeDevices;
class FakeDirectoryService;
class FakeMessageService;

// A signed-in account against the fake server, in memory.
std::shared_ptr<SignedInAccount> signedInAccount(const QString& origin, const QString& userId, const QString& token);

// A chat screen controller over a signed-in "alice" with a settable clock.
class ChatFixture : public ::testing::Test {
protected:
    ChatFixture();
    ~ChatFixture() override;

    // A fresh controller (not started) over a fresh account.
    ChatScreenController& makeController();
    void refresh();
    // Advances the injected clock.
    void advance(qint64 msecs) { clock = clock.addMSecs(msecs); }
    std::size_t countRequests(const std::string& path) const { return server.requestsTo(path).size(); }
    // Scripts a failure of method + path (once).
    void fail(const std::string& method, const std::string& path, int status, const std::string& code = "boom");

    FakeTarvoServer server;
    FakeDevices* devices = &server.devices();
    FakeDirectoryService* directoryService = &server.directory();
    FakeMessageService* messages = &server.messages();
    MemorySecureStore store;
    DeviceIdentity device{store};
    std::string token;
    QDateTime clock = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    std::shared_ptr<SignedInAccount> account;
    std::unique_ptr<ChatScreenController> controller;
    std::vector<std::optional<QString>> endings;
    std::vector<QString> notices;
};

}  // namespace tarvo::test
