#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/reliable_client.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/memory_account_storage.h"

namespace tarvo::test {

inline const std::string kChat = "0123456789abcdef0123456789abcdef";
inline const std::string kAttachment = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Hands requests straight to the fake server's handlers, with the rules of
// the transport: bearer token, JSON bodies, ApiException for a failed status.
class DirectRequester : public ApiRequester {
public:
    // With server, an upload is held by its attachments as the token's user's.
    DirectRequester(FakeMessageService& service, std::string token, FakeTarvoServer* server = nullptr)
        : m_service(service), m_token(std::move(token)), m_server(server) {}

    QCoro::Task<nlohmann::ordered_json> request(QString method, QString path,
                                                std::optional<nlohmann::ordered_json> body) override;
    QCoro::Task<void> uploadAttachment(nlohmann::ordered_json record) override;
    bool metadataOnly() const override { return metadata; }
    QString identityOrigin() const override;

    std::vector<FakeRequest> sent;
    std::vector<nlohmann::ordered_json> uploads;
    std::deque<FakeResponse> scripted;  // answered instead of the service, in order
    bool metadata = false;

private:
    FakeMessageService& m_service;
    std::string m_token;
    FakeTarvoServer* m_server;
};

// A loaded client of "alice", who shares the group kChat with "bob".
struct ClientFixture {
    // Loads stored when given, else starts a fresh account.
    explicit ClientFixture(std::optional<QByteArray> stored = std::nullopt);

    // The server's accounts and rules; its handlers are called directly.
    FakeTarvoServer server;
    FakeMessageService& service = server.messages();
    MemoryAccountStorage storage;
    DirectRequester api{service, server.addSignedInUser("alice"), &server};
    ReliableClient client{storage, api, QStringLiteral("alice")};

    // Enqueues a plain text through a pipeline without transforms.
    QString enqueue(const QString& recipient, const QByteArray& text, const QString& chat = {});
    // Stores a message on the server as sent by sender (throws FakeApiError).
    nlohmann::ordered_json serverSend(const std::string& sender, const std::string& recipient,
                                      const std::string& chatId = {});
    nlohmann::ordered_json outbox() const;
    nlohmann::ordered_json messages() const;
};

}  // namespace tarvo::test
