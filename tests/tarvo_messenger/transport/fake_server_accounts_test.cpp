/*
 * Signs in over the real transport, sends the same list of seven requests before and after logging
 * out, and compares only the HTTP status. Before the log-out no request may come back as 401;
 * after it each one must. One table serves both passes, so a row added to it is checked in both
 * states.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_otp_service.h"
#include "tests/support/fake_server.h"
#include "tests/tarvo_messenger/transport/api_test_support.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

// A test of the fake server alone: every endpoint group answers to the one
// account model, so a token is good on all of them or on none.
TEST(FakeServerAccountsTest, ASignedInTokenHoldsOnEveryEndpointUntilLogOut) {
    test::FakeTarvoServer server;

    ApiTransport anonymous(server.origin(), QString());
    const ordered_json signedIn = test::await(anonymous.authenticate(u"alice"_s, u"pw"_s, std::nullopt, true));
    // The token from the sign-in reply goes into a second transport, since the first was built
    // with an empty one.
    ApiTransport alice(server.origin(), QString::fromStdString(signedIn.at("token").get<std::string>()));

    const std::string hex(32, 'a');
    const ordered_json pad = {{"chat_id", hex}, {"pad_id", hex}, {"rows", 4}, {"writer_id", hex}};
    struct Case {
        const char* method;
        const char* path;
        std::optional<ordered_json> body;
    };
    const Case cases[] = {
        {"GET", "/api/v1/me", std::nullopt},
        {"GET", "/api/v1/keys?user_id=alice", std::nullopt},
        {"GET", "/api/v1/attachments?id=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::nullopt},
        {"GET", "/api/v1/messages?after=0&limit=10", std::nullopt},
        {"POST", "/api/v1/otp/status", pad},
        {"GET", "/api/v1/chats", std::nullopt},
        {"POST", "/api/v1/devices/heartbeat", ordered_json{{"device_id", hex}}},
    };
    auto statusOf = [](ApiTransport& transport, const Case& c) {
        return test::outcomeOf(transport.request(QString::fromLatin1(c.method), QString::fromLatin1(c.path), c.body))
            .status;
    };
    // Only 401 counts as a refusal here. The attachment id, for instance, was never uploaded, so
    // an error such as 404 still shows that the token was accepted.
    for (const Case& c : cases) EXPECT_NE(statusOf(alice, c), 401) << c.path;
    test::await(alice.logout());
    for (const Case& c : cases) EXPECT_EQ(statusOf(alice, c), 401) << c.path;
}

}  // namespace
}  // namespace tarvo
