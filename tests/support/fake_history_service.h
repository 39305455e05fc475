#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeChats;
class FakeDirectoryService;
class FakeMessageService;

// GET /api/v1/history?chat_id=<32 hex>|peer_id=<id>[&before=S|&after=S]&limit=N
// over the message service's records the caller may read: "before" the newest
// below S, "after" the oldest above S, no cursor the newest; each ascending,
// "has_more" true when more exist in that direction. A chat's history needs
// its caller to be a member (the chats' one rule). Records at or below the
// caller's deletion of the conversation (the directory's "through") are
// never answered. Slow and failing pages are scripted with FakeTarvoServer::script.
class FakeHistoryService : public FakeEndpointGroup {
public:
    explicit FakeHistoryService(FakeTarvoServer& server);
    void registerRoutes(FakeTarvoServer& server) override;

    FakeResponse page(const FakeRequest& request);

private:
    const FakeMessageService& m_messages;
    const FakeChats& m_chats;
    const FakeDirectoryService& m_directory;
};

}  // namespace tarvo::test
