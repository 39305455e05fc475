#pragma once

#include <chrono>
#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;

// The server-side preparation of outgoing messages: every request gets the
// answer set last ("not_required" at first), after an optional delay.
class FakeOutgoingPreparation : public FakeEndpointGroup {
public:
    explicit FakeOutgoingPreparation(FakeTarvoServer& server);

    void registerRoutes(FakeTarvoServer& server) override;

    // Call under FakeTarvoServer::withLock, or before any request is made.
    void setAnswer(nlohmann::ordered_json answer) { m_answer = std::move(answer); }
    // "ready" with a result of text and content type, and a processing id.
    void setReady(const std::string& text, const std::string& contentType = "text/plain",
                  const std::string& processingId = std::string(64, 'a'));
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    // A server without the service answers 404.
    void setOffered(bool offered) { m_offered = offered; }

private:
    const FakeAccounts& m_accounts;
    nlohmann::ordered_json m_answer;
    std::chrono::milliseconds m_delay{0};
    bool m_offered = true;
};

}  // namespace tarvo::test
