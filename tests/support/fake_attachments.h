#pragma once

#include <QByteArray>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// Attachment uploads: a start with size and SHA-256, pieces in order, and a
// complete that checks both. An attachment already held answers "ready" true.
// An upload for a chat needs its uploader to be a member of it.
// Downloads of a completed attachment: GET /api/v1/attachments?id= answers
// {"id","chat_id","kind"?,"size","sha256","encrypted"}, and with &index=i the
// piece {"index":i,"data":"<Base64>"} of 49,152 bytes (the last one shorter).
// The owner may download, the members of its chat and the recipients of a
// message that carries it; the files of a "dh" chat are reported as encrypted.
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

    // Chats and messages are the server's; asked at request time.
    explicit FakeAttachments(FakeTarvoServer& server);

    void registerRoutes(FakeTarvoServer& server) override;

    // Call under FakeTarvoServer::withLock.
    // Sets up an attachment as completely uploaded by upload.owner.
    void hold(const std::string& id, Upload upload) { m_held[id] = std::move(upload); }
    const std::map<std::string, Upload>& held() const { return m_held; }
    const std::map<std::string, Upload>& pending() const { return m_pending; }

    // {"held": {"<id>": {"owner","chat_id","kind","size","sha256","data":"<Base64>","next_index"}}, "pending": {...}}
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

private:
    FakeResponse start(const FakeRequest& request);
    FakeResponse chunk(const FakeRequest& request);
    FakeResponse complete(const FakeRequest& request);
    FakeResponse download(const FakeRequest& request);
    bool mayRead(const std::string& id, const Upload& upload, const std::string& user) const;

    FakeTarvoServer& m_server;
    const FakeAccounts& m_accounts;
    std::map<std::string, Upload> m_pending;
    std::map<std::string, Upload> m_held;
};

}  // namespace tarvo::test
