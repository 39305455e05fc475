#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// Attachment uploads: a start with size and SHA-256, pieces in order, and a
// complete that checks both. An attachment already held answers "ready" true.
// Downloads of a completed attachment: GET /api/v1/attachments?id= answers
// {"id","chat_id","kind"?,"size","sha256","encrypted"}, and with &index=i the
// piece {"index":i,"data":"<Base64>"} of 49,152 bytes (the last one shorter).
// Only the owner may download, and whoever mayRead admits.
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

    // Who besides the owner may download, and which chats seal their files;
    // the message service fills both in, as it knows the chats and messages.
    std::function<bool(const std::string& id, const Upload& upload, const std::string& user)> mayRead;
    std::function<bool(const std::string& chatId)> sealsFiles;

    // Call under FakeTarvoServer::withLock.
    // Sets up an attachment as completely uploaded by upload.owner.
    void hold(const std::string& id, Upload upload) { m_held[id] = std::move(upload); }
    const std::map<std::string, Upload>& held() const { return m_held; }
    const std::map<std::string, Upload>& pending() const { return m_pending; }

private:
    FakeResponse start(const FakeRequest& request);
    FakeResponse chunk(const FakeRequest& request);
    FakeResponse complete(const FakeRequest& request);
    FakeResponse download(const FakeRequest& request);

    const FakeAccounts& m_accounts;
    std::map<std::string, Upload> m_pending;
    std::map<std::string, Upload> m_held;
};

}  // namespace tarvo::test
