#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeMessageService;

// GET /api/v1/history?chat_id=<32 hex>|peer_id=<id>[&before=S|&after=S]&limit=N
// over the message service's records the caller may read: "before" the newest
// below S, "after" the oldest above S, no cursor the newest; each ascending,
// "has_more" true when more exist in that direction. Records at or below a
// conversation's deleted-through mark are never answered. Slow and failing
// pages are scripted with FakeTarvoServer::script.
class FakeHistoryService : public FakeEndpointGroup {
public:
    FakeHistoryService(FakeTarvoServer& server, FakeMessageService& messages);
    void registerRoutes(FakeTarvoServer& server) override;

    FakeResponse page(const FakeRequest& request);

    // Hides the conversation's records up to sequence from user ("@" + chat id, or the peer id).
    void deleteThrough(const std::string& user, const std::string& conversation, long long sequence);

private:
    const FakeMessageService& m_messages;
    std::map<std::pair<std::string, std::string>, long long> m_deletedThrough;
};

}  // namespace tarvo::test
