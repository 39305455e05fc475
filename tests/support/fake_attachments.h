#pragma once

#include <QByteArray>
#include <cstdint>
#include <map>
#include <string>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// Attachment uploads: a start with size and SHA-256, pieces in order, and a
// complete that checks both. An attachment already held answers "ready" true.
class FakeAttachments : public FakeEndpointGroup {
public:
    struct Upload {
        std::string owner;
        std::string chatId;
        std::string kind;
        std::int64_t size = 0;
        std::string sha256;
        QByteArray received;
        std::int64_t nextIndex = 0;
    };

    explicit FakeAttachments(const FakeAccounts& accounts) : m_accounts(accounts) {}

    void registerRoutes(FakeTarvoServer& server) override;

    // Call under FakeTarvoServer::withLock.
    const std::map<std::string, Upload>& held() const { return m_held; }
    const std::map<std::string, Upload>& pending() const { return m_pending; }

private:
    FakeResponse start(const FakeRequest& request);
    FakeResponse chunk(const FakeRequest& request);
    FakeResponse complete(const FakeRequest& request);

    const FakeAccounts& m_accounts;
    std::map<std::string, Upload> m_pending;
    std::map<std::string, Upload> m_held;
};

}  // namespace tarvo::test
