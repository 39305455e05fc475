#pragma once

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "tarvo_messenger/connect/connect_controller.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/session/saved_session.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo::test {

// Stands in for the screen's dialogs: answers the consent as told and records
// what was asked.
class FakeConnectPrompts : public ConnectPrompts {
public:
    QCoro::Task<bool> askSafetyConsent(std::shared_ptr<ApiTransport> transport, QString version,
                                       bool registration) override;
    QCoro::Task<void> showAccountLinkRequest(std::shared_ptr<ApiTransport> transport, QString identifier,
                                             QString purpose) override;

    bool consentAnswer = true;
    // Runs while the consent dialog would be open (e.g. closes the screen).
    std::function<void()> duringConsent;
    std::vector<std::pair<QString, bool>> consentsAsked;    // version, registration
    std::vector<std::pair<QString, QString>> linkRequests;  // identifier, purpose
};

// A sign-in against the fake server with an in-memory secure store and a
// temporary support folder.
class ConnectFixture : public ::testing::Test {
protected:
    static inline const QString kLoginKey = QStringLiteral("tarvo-login-v1");
    static inline const QString kServerKey = QStringLiteral("tarvo-server-v1");

    ConnectEnvironment environment();
    // A controller whose server address has been read (busy false).
    std::unique_ptr<ConnectController> makeController(bool autoRestore = false,
                                                      std::optional<QString> notice = std::nullopt);
    void saveLogin(const SavedSession& session);
    std::optional<SavedSession> savedLogin() const;
    // Requests to path so far.
    std::size_t countRequests(const std::string& path) const { return server.requestsTo(path).size(); }

    FakeTarvoServer server;
    MemorySecureStore store;
    QTemporaryDir folder;
    FakeConnectPrompts prompts;
    std::shared_ptr<SignedInAccount> account;
};

}  // namespace tarvo::test
