// The heartbeat and the processing results against the fake server, through
// the account's real transport.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/device/device_identity.h"
#include "tarvo_messenger/device_monitor.h"
#include "tarvo_messenger/incoming_processing.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fake_incoming_results.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

const std::string kMessage = "0123456789abcdef0123456789abcdef";

// The order of the members matters: devices and results refer to parts of server, and the
// transport needs the server's origin and a user signed in there. The server is therefore built
// first and destroyed last.
struct DeviceServerTest : testing::Test {
    test::FakeTarvoServer server;
    test::FakeDevices& devices = server.devices();
    test::FakeIncomingResults& results = server.incomingResults();
    ApiTransport transport{server.origin(), QString::fromStdString(server.addSignedInUser("alice"))};

    // The list is copied under the server's lock, so callers compare a snapshot that no later
    // request can change.
    std::vector<std::string> heartbeats() const {
        std::vector<std::string> copy;
        server.withLock([&] { copy = devices.heartbeats(); });
        return copy;
    }
};

TEST_F(DeviceServerTest, TheServerReceivesTheHeartbeatWithItsKeysInOrder) {
    MemorySecureStore store;
    test::await(store.write(u"tarvo-device-v1"_s, u"00112233445566778899aabbccddeeff"_s));
    DeviceIdentity identity(store);
    DeviceMonitor monitor(transport, identity);
    test::await(
        monitor.heartbeat(TextMap{{u"version"_s, u"1.0+1"_s}, {u"app"_s, u"Tarvo"_s}}, true, true, u"granted"_s));
    ASSERT_EQ(heartbeats().size(), 1u);
    EXPECT_EQ(heartbeats()[0],
              R"({"device_id":"00112233445566778899aabbccddeeff","app":"Tarvo","version":"1.0+1",)"
              R"("platform":"unknown","locale":"","timezone":"","foreground":true,"push_enabled":true,)"
              R"("push_permission":"granted"})");

    server.withLock([&] { devices.setNotOffered(405); });
    test::await(monitor.heartbeat({}, true, true, u"granted"_s));
    EXPECT_TRUE(monitor.isDisabled());
    // The server accepts heartbeats again before the third call, so only the monitor's own
    // switched-off state can keep that call from being sent.
    server.withLock([&] { devices.setNotOffered(std::nullopt); });
    test::await(monitor.heartbeat({}, true, true, u"granted"_s));
    // Three calls made two requests: the accepted one and the one answered with 405.
    EXPECT_EQ(server.requestsTo("/api/v1/devices/heartbeat").size(), 2u);

    // A new monitor (a new chat screen) tries again; a 500 does not switch it off.
    DeviceMonitor next(transport, identity);
    server.script("POST", "/api/v1/devices/heartbeat", test::FakeResponse::error(500, "internal"));
    test::await(next.heartbeat({}, true, true, u"granted"_s));
    test::await(next.heartbeat({}, true, true, u"granted"_s));
    EXPECT_FALSE(next.isDisabled());
    // Neither the 405 nor the scripted 500 added an entry. The two are the very first heartbeat
    // and the last one, which also shows that the script served a single request.
    EXPECT_EQ(heartbeats().size(), 2u);
}

TEST_F(DeviceServerTest, ProcessingResultsArriveUntilTheServerSwitchesThemOff) {
    server.withLock([&] { results.setResult(kMessage, {{"text", "processed"}}); });
    // One hour is far longer than the test runs, so no repeat after that time can add to the
    // requests counted below.
    IncomingProcessing processing(transport, 1h);
    const auto held = processing.watch(QString::fromStdString(kMessage));
    // watch sends the first request without a call to poll, and the result arrives later. The loop
    // gives it up to 500 pauses of 10 ms, about 5 s, and awaiting each pause lets pending work
    // run.
    for (int waited = 0; held->value().is_null() && waited < 500; ++waited) test::await(test::sleepFor(10ms));
    EXPECT_EQ(jsonText(held->value()), uR"({"text":"processed"})"_s);
    EXPECT_EQ(server.requestsTo("/api/v1/messages/incoming-results").at(0).body,
              R"({"ids":["0123456789abcdef0123456789abcdef"]})");

    server.withLock([&] { results.setEnabled(false); });
    test::await(processing.poll());
    EXPECT_TRUE(processing.isDisabled());
    // Being switched off stops further polling but does not take back a result that has already
    // arrived.
    EXPECT_EQ(jsonText(held->value()), uR"({"text":"processed"})"_s);
    // The count is taken after the poll that met the switched-off server, so the comparison covers
    // just the next poll, which must send nothing.
    const std::size_t sent = server.requestsTo("/api/v1/messages/incoming-results").size();
    test::await(processing.poll());
    EXPECT_EQ(server.requestsTo("/api/v1/messages/incoming-results").size(), sent);

    // The switched-off state belongs to one object, so a new one starts enabled and has to find
    // out for itself. This time the server does not offer the results at all, instead of having
    // them disabled.
    IncomingProcessing other(transport, 1h);
    server.withLock([&] { results.setOffered(false); });
    other.watch(QString::fromStdString(kMessage));
    test::await(other.poll());
    // The request begun by watch may still be under way when poll returns, so the flag is waited
    // for rather than checked at once.
    for (int waited = 0; !other.isDisabled() && waited < 500; ++waited) test::await(test::sleepFor(10ms));
    EXPECT_TRUE(other.isDisabled());
}

}  // namespace
}  // namespace tarvo
