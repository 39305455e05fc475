#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "tests/support/fake_server.h"

namespace tarvo::test {

// The server's version, asked without a token. A server that does not tell
// its version answers 404.
class FakeVersion : public FakeEndpointGroup {
public:
    explicit FakeVersion(std::optional<nlohmann::ordered_json> version = std::nullopt)
        : m_version(std::move(version)) {}

    void registerRoutes(FakeTarvoServer& server) override;

    // Call under FakeTarvoServer::withLock, or before any request is made.
    void setVersion(std::optional<nlohmann::ordered_json> version) { m_version = std::move(version); }

private:
    std::optional<nlohmann::ordered_json> m_version;
};

}  // namespace tarvo::test
