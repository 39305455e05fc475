/*
 * Answers GET /api/v1/version from m_version, read at each request, so setVersion() takes effect
 * without registering again.
 */
#include "tests/support/fake_version.h"

namespace tarvo::test {

void FakeVersion::registerRoutes(FakeTarvoServer& server) {
    server.route("GET", "/api/v1/version", [this](const FakeRequest&) {
        if (!m_version) throw FakeApiError{404, "not_found"};
        return FakeResponse::json({{"version", *m_version}});
    });
}

}  // namespace tarvo::test
