/*
 * Checks the monitor that reports a device to the server by heartbeat: the body it sends, the
 * answers that switch it off, and what becomes of a call when another is running or the monitor is
 * destroyed. A heartbeat first loads the device id and then posts through the requester. The fakes
 * can hold back either step, which lets a test act before or during the request. Fixture wires the
 * parts together, while the lifetime tests build them by hand so that the monitor can go first.
 */
#include "tarvo_messenger/device_monitor.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <vector>

#include "message_pipeline/async/completion.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/device/device_identity.h"
#include "tests/support/async.h"
#include "tests/support/fake_requester.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kDevice = u"00112233445566778899aabbccddeeff"_s;

struct Fixture {
    // Stores a known id before the first heartbeat reads it, so the expected bodies can name it
    // instead of a random one.
    Fixture() { test::await(store.write(u"tarvo-device-v1"_s, kDevice)); }

    void heartbeat(TextMap context = {}) {
        test::await(monitor.heartbeat(std::move(context), true, false, u"granted"_s));
    }
    std::size_t sent() const { return server.requests().size(); }

    // Members are built top down and destroyed bottom up, so the monitor goes before the server
    // and the identity it was given, and the identity before its store.
    MemorySecureStore store;
    DeviceIdentity identity{store};
    test::FakeRequester server;
    DeviceMonitor monitor{server, identity};
};

TEST(DeviceMonitorTest, SendsTheBodyInOrderWithDefaultsForMissingEntries) {
    Fixture f;
    // The entries are deliberately out of order and include an unknown key: the body has its own
    // fixed order and takes over known keys only.
    f.heartbeat(TextMap{{u"timezone"_s, u"UTC+01:00"_s},
                        {u"platform"_s, u"windows"_s},
                        {u"extra"_s, u"dropped"_s},
                        {u"locale"_s, u"de"_s},
                        {u"version"_s, u"1.2.0+7"_s},
                        {u"app"_s, u"Edition"_s}});
    test::await(f.monitor.heartbeat({}, false, true, u"unsupported"_s));

    ASSERT_EQ(f.sent(), 2u);
    EXPECT_EQ(f.server.requests()[0].method, u"POST"_s);
    EXPECT_EQ(f.server.requests()[0].path, u"/api/v1/devices/heartbeat"_s);
    EXPECT_EQ(jsonText(*f.server.requests()[0].body),
              uR"({"device_id":"00112233445566778899aabbccddeeff","app":"Edition","version":"1.2.0+7",)"
              uR"("platform":"windows","locale":"de","timezone":"UTC+01:00","foreground":true,)"
              uR"("push_enabled":false,"push_permission":"granted"})"_s);
    EXPECT_EQ(jsonText(*f.server.requests()[1].body),
              uR"({"device_id":"00112233445566778899aabbccddeeff","app":"Tarvo","version":"unknown",)"
              uR"("platform":"unknown","locale":"","timezone":"","foreground":false,)"
              uR"("push_enabled":true,"push_permission":"unsupported"})"_s);
}

TEST(DeviceMonitorTest, OnlyNotOfferedAnswersSwitchItOff) {
    struct Case {
        int status;
        bool switchedOff;
    };
    // With 404 or 405 the first answer stops the monitor, so the second heartbeat sends nothing
    // and the count stays at 1. With the other codes both calls reach the server, and none of the
    // errors gets out of heartbeat.
    const std::vector<Case> cases = {{404, true}, {405, true}, {500, false}, {401, false}, {403, false}, {503, false}};
    for (const auto& c : cases) {
        Fixture f;
        // The return type is spelled out because the body only throws, and it would otherwise be
        // deduced as void.
        f.server.setHandler([&](const test::FakeRequester::Request&) -> nlohmann::ordered_json {
            throw ApiException(c.status, u"request_failed"_s);
        });
        f.heartbeat();
        f.heartbeat();
        EXPECT_EQ(f.monitor.isDisabled(), c.switchedOff) << c.status;
        EXPECT_EQ(f.sent(), c.switchedOff ? 1u : 2u) << c.status;
    }
}

TEST(DeviceMonitorTest, OtherFailuresAreSwallowedAndTheNextCallTriesAgain) {
    Fixture f;
    f.server.setHandler([](const test::FakeRequester::Request&) -> nlohmann::ordered_json {
        throw NetworkError("Connection refused");
    });
    f.heartbeat();
    f.server.setHandler({});
    f.heartbeat();
    // Two requests show that the failure did not leave the monitor marked as in flight, which
    // would have dropped the second call.
    EXPECT_EQ(f.sent(), 2u);
    EXPECT_FALSE(f.monitor.isDisabled());
    EXPECT_FALSE(f.monitor.isInFlight());
}

TEST(DeviceMonitorTest, WithoutADeviceIdNothingIsSentAndNothingFails) {
    MemorySecureStore store;
    store.setUnavailable(true);
    DeviceIdentity identity(store);
    test::FakeRequester server;
    DeviceMonitor monitor(server, identity);
    // A failed id load is swallowed like a network error, but it is no answer from the server, so
    // the monitor stays enabled.
    EXPECT_NO_THROW(test::await(monitor.heartbeat({}, true, true, u"granted"_s)));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(monitor.isDisabled());
}

TEST(DeviceMonitorTest, ACallWhileOneRunsIsDroppedNotQueued) {
    Fixture f;
    f.server.setHolding(true);
    auto first = f.monitor.heartbeat({}, true, false, u"granted"_s);
    test::await(test::sleepFor(std::chrono::milliseconds(1)));  // the first reaches the server
    ASSERT_EQ(f.sent(), 1u);
    EXPECT_TRUE(f.monitor.isInFlight());

    // The server is released only further down, so this await would never finish if the call
    // queued up behind the first.
    test::await(f.monitor.heartbeat({}, false, false, u"granted"_s));  // returns at once
    EXPECT_EQ(f.sent(), 1u);

    f.server.release();
    test::await(std::move(first));
    EXPECT_FALSE(f.monitor.isInFlight());
    f.server.setHolding(false);
    f.heartbeat();
    // One request is from the first call and one from the last; a queued second call would have
    // made it three.
    EXPECT_EQ(f.sent(), 2u);
}

TEST(DeviceMonitorTest, AHeartbeatUnderWayOutlivesItsMonitor) {
    MemorySecureStore store;
    DeviceIdentity identity(store);
    test::FakeRequester server;
    server.setHolding(true);
    // The optional lets the task be created inside the block and still be there after the monitor
    // is destroyed.
    std::optional<QCoro::Task<void>> beat;
    {
        DeviceMonitor monitor(server, identity);
        beat.emplace(monitor.heartbeat({}, true, false, u"granted"_s));
        // The pause lets the heartbeat get past the id load and into the held request. From then
        // on it must finish without its monitor.
        test::await(test::sleepFor(std::chrono::milliseconds(1)));
    }
    server.release();
    EXPECT_NO_THROW(test::await(std::move(*beat)));
    EXPECT_EQ(server.requests().size(), 1u);
}

// A store whose reads wait until released, so that a heartbeat can be caught
// before its request.
class SlowSecureStore : public MemorySecureStore {
public:
    // The wait uses a copy in the coroutine frame, which release() completes through the member,
    // so the two share one state. After the wait the base class read still works on this object,
    // so the store must outlive the task.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        Completion released = m_released;
        co_await released.wait();
        QCoro::Task<std::optional<QString>> reading = MemorySecureStore::read(std::move(key));
        std::optional<QString> value = co_await std::move(reading);
        co_return value;
    }
    void release() { m_released.complete(); }

private:
    Completion m_released;
};

TEST(DeviceMonitorTest, AMonitorGoneBeforeTheRequestEndsItsHeartbeatWithTheClosedError) {
    SlowSecureStore store;
    // Only reads are held back, so the id can be written before the release.
    test::await(store.write(u"tarvo-device-v1"_s, kDevice));
    DeviceIdentity identity(store);
    test::FakeRequester server;
    std::optional<QCoro::Task<void>> beat;
    {
        DeviceMonitor monitor(server, identity);
        // The heartbeat starts at once and stops in the held id read, so the monitor is destroyed
        // before any request is made.
        beat.emplace(monitor.heartbeat({}, true, false, u"granted"_s));
    }
    store.release();
    // Unlike a store or network failure, this error is not swallowed: the caller learns that the
    // heartbeat ended unsent.
    EXPECT_THROW(test::await(std::move(*beat)), ClosedError);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tarvo
