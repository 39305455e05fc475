#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "message_pipeline/errors.h"
#include "tarvo_desktop/freedesktop_toast_service.h"
#include "tarvo_desktop/native_desktop_host.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/tarvo_desktop/fake_desktop.h"
#include "tests/tarvo_desktop/fake_notification_service.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kBusTag = QString(64, u'c');

// The toast service against a notification service of our own on a private
// session bus: the real D-Bus calls and signals, no desktop needed.
class FreedesktopToastsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bus = std::make_unique<test::PrivateBus>();
        if (m_bus->address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to start a private bus";
        m_serviceBus = m_bus->connect(u"notification-service"_s);
        m_clientBus = m_bus->connect(u"toast-client"_s);
        ASSERT_TRUE(m_serviceBus.isConnected());
        ASSERT_TRUE(m_clientBus.isConnected());
        m_service = std::make_unique<test::FakeNotificationService>(m_serviceBus);
        ASSERT_TRUE(m_service->registered());
        m_toasts = std::make_unique<FreedesktopToastService>(m_clientBus);
    }
    void TearDown() override {
        m_toasts.reset();
        m_service.reset();
        m_bus.reset();
    }

    void setUp() {
        ToastSetup setup;
        setup.applicationName = u"Tarvo Halden"_s;
        setup.iconPath = u"/tmp/icon.png"_s;
        setup.defaultActionLabel = u"Open"_s;
        test::await(m_toasts->setUp(setup));
    }
    // Signals arrive through the event loop.
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }
    uint serviceIdOfLast() const { return m_service->notified.last().answeredId; }
    // One call to the service and back: the answers to earlier calls have
    // reached their callers by then (the bus keeps their order).
    void roundTrip() {
        QDBusPendingCallWatcher ping(m_clientBus.asyncCall(
            QDBusMessage::createMethodCall(u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
                                           u"org.freedesktop.Notifications"_s, u"GetServerInformation"_s)));
        bool answered = false;
        QObject::connect(&ping, &QDBusPendingCallWatcher::finished, [&answered] { answered = true; });
        ASSERT_TRUE(waitFor([&] { return answered; }));
    }

    std::unique_ptr<test::PrivateBus> m_bus;
    QDBusConnection m_serviceBus{QString()};
    QDBusConnection m_clientBus{QString()};
    std::unique_ptr<test::FakeNotificationService> m_service;
    std::unique_ptr<FreedesktopToastService> m_toasts;
};

TEST_F(FreedesktopToastsTest, SetUpNeedsAServiceOnTheBus) {
    m_service.reset();
    EXPECT_THROW(setUp(), StateError);
    FreedesktopToastService unconnected{QDBusConnection(QString())};
    EXPECT_THROW(test::await(unconnected.setUp({})), StateError);
}

TEST_F(FreedesktopToastsTest, OurIdsMapToTheServicesIdsForReplaceAndClose) {
    setUp();
    test::await(m_toasts->show({7, u"Tarvo · ada"_s, u"hi"_s, kBusTag}));
    ASSERT_EQ(m_service->notified.size(), 1);
    const test::ReceivedNotification first = m_service->notified[0];
    EXPECT_EQ(first.appName, u"Tarvo Halden"_s);
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.icon, u"/tmp/icon.png"_s);
    EXPECT_EQ(first.summary, u"Tarvo · ada"_s);
    EXPECT_EQ(first.body, u"hi"_s);
    EXPECT_EQ(first.actions, (QStringList{u"default"_s, u"Open"_s}));

    // Another of our ids gets its own toast; showing 7 again replaces its own.
    test::await(m_toasts->show({8, u"t"_s, u"b"_s, kBusTag}));
    const uint eight = serviceIdOfLast();
    EXPECT_NE(eight, first.answeredId);
    EXPECT_EQ(m_service->notified.last().replacesId, 0u);
    test::await(m_toasts->show({7, u"t2"_s, u"b2"_s, kBusTag}));
    EXPECT_EQ(m_service->notified.last().replacesId, first.answeredId);
    EXPECT_EQ(serviceIdOfLast(), first.answeredId);

    test::await(m_toasts->cancel(7));
    EXPECT_EQ(m_service->closed, QList<uint>{first.answeredId});
    test::await(m_toasts->cancel(7));  // no longer shown: no call
    test::await(m_toasts->cancel(99));
    EXPECT_EQ(m_service->closed, QList<uint>{first.answeredId});
    EXPECT_EQ(m_service->open, QList<uint>{eight});

    // A toast the desktop closed by itself is forgotten: no close, and new when shown again.
    test::ClosedSignalWatcher watcher(m_clientBus);
    m_service->closeByService(eight);
    ASSERT_TRUE(waitFor([&] { return watcher.ids.contains(eight); }));
    QTest::qWait(20);  // the service heard the same signal in the same dispatch
    test::await(m_toasts->cancel(8));
    EXPECT_EQ(m_service->closed, QList<uint>{first.answeredId});
    test::await(m_toasts->show({8, u"t"_s, u"b"_s, kBusTag}));
    EXPECT_EQ(m_service->notified.last().replacesId, 0u);
}

TEST_F(FreedesktopToastsTest, OnlyTheDefaultActionOfAKnownToastIsATap) {
    setUp();
    QSignalSpy taps(m_toasts.get(), &ToastService::tapped);
    test::await(m_toasts->show({1, u"t"_s, u"b"_s, u"payload-one"_s}));
    const uint one = serviceIdOfLast();
    test::await(m_toasts->show({2, u"t"_s, u"b"_s, u"payload-two"_s}));
    const uint two = serviceIdOfLast();
    m_service->invokeAction(one, u"other"_s);
    m_service->invokeAction(two + 100, u"default"_s);
    m_service->invokeAction(two, u"default"_s);
    ASSERT_TRUE(waitFor([&] { return taps.size() == 1; }));
    EXPECT_EQ(taps[0][0].toString(), u"payload-two"_s);
    QTest::qWait(50);
    EXPECT_EQ(taps.size(), 1);
}

TEST_F(FreedesktopToastsTest, TheBodyIsEscapedOnlyForAServiceThatRendersMarkup) {
    struct Case {
        QStringList capabilities;
        QString body;
    };
    const QString text = u"<b>hi</b> & <a href=\"https://x.example\">see</a> \u00E5"_s;
    const Case cases[] = {
        {{u"actions"_s, u"body"_s, u"body-markup"_s, u"body-hyperlinks"_s},
         u"&lt;b&gt;hi&lt;/b&gt; &amp; &lt;a href=\"https://x.example\"&gt;see&lt;/a&gt; \u00E5"_s},
        {{u"actions"_s, u"body"_s}, text},
    };
    for (const Case& c : cases) {
        m_service->capabilities = c.capabilities;
        FreedesktopToastService toasts(m_clientBus);
        ToastSetup setup;
        setup.applicationName = u"Tarvo Halden"_s;
        test::await(toasts.setUp(setup));
        test::await(toasts.show({1, u"<i>ada</i>"_s, text, kBusTag}));
        EXPECT_EQ(m_service->notified.last().body, c.body) << c.capabilities.join(u',').toStdString();
        // The summary is plain text by the protocol: never touched.
        EXPECT_EQ(m_service->notified.last().summary, u"<i>ada</i>"_s);
    }
}

TEST_F(FreedesktopToastsTest, AServiceThatTakesCallsButNeverAnswersCostsOneShortTimeOut) {
    m_service->silent = true;
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(setUp(), StateError);
    const qint64 waited = clock.elapsed();
    EXPECT_EQ(m_service->unanswered, 1);
    // Given up on by our own time-out (the bus's default is 25 s).
    EXPECT_GE(waited, FreedesktopToastService::kCallTimeout.count() / 2);
    EXPECT_LT(waited, 10000);

    // A service that hangs after the set-up: each call gives up as quickly.
    m_service->silent = false;
    setUp();
    m_service->silent = true;
    clock.restart();
    EXPECT_THROW(test::await(m_toasts->show({1, u"t"_s, u"b"_s, kBusTag})), StateError);
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(FreedesktopToastsTest, AToastCancelledWhileOnItsWayIsClosedWhenTheServiceNamesIt) {
    setUp();
    QCoro::Task<void> showing = m_toasts->show({5, u"t"_s, u"b"_s, kBusTag});
    QCoro::Task<void> cancelling = m_toasts->cancel(5);
    test::await(std::move(cancelling));
    test::await(std::move(showing));
    ASSERT_EQ(m_service->notified.size(), 1);
    const uint shown = serviceIdOfLast();
    ASSERT_TRUE(waitFor([&] { return m_service->closed.contains(shown); }));
    EXPECT_TRUE(m_service->open.isEmpty());

    // A show after the cancel is not touched by it.
    test::await(m_toasts->show({5, u"t"_s, u"b"_s, kBusTag}));
    const uint again = serviceIdOfLast();
    EXPECT_EQ(m_service->notified.last().replacesId, 0u);
    EXPECT_EQ(m_service->open, QList<uint>{again});
}

// The host over the real service: ids, the cap and the call toast end to end.
class FreedesktopHostToastsTest : public FreedesktopToastsTest {
protected:
    std::unique_ptr<NativeDesktopHost> start() {
        DesktopPlatform platform;
        platform.supportFolder = m_dir.filePath(u"support"_s);
        platform.window = &m_window;
        platform.toasts = m_toasts.get();
        auto host = std::make_unique<NativeDesktopHost>(std::move(platform));
        host->initialize({});
        test::await(host->toastSetUpFinished());
        EXPECT_TRUE(host->notificationsReady());
        test::await(host->activateNotifications(kBusTag, [this](bool wake) { m_wakes << wake; }));
        Q_EMIT m_window.focusLost();
        return host;
    }
    static TextMap message(const QString& eventId) {
        return {{u"event_id"_s, eventId},
                {u"sender_id"_s, u"ada"_s},
                {u"preview_kind"_s, u"plain"_s},
                {u"preview"_s, u"hi"_s}};
    }

    QTemporaryDir m_dir;
    test::FakeDesktopWindow m_window;
    QList<bool> m_wakes;
};

TEST_F(FreedesktopHostToastsTest, ABurstWhileRingingKeepsTheCallToastAndTheCapHolds) {
    auto host = start();
    test::await(host->incomingCall(u"bob"_s));
    ASSERT_TRUE(waitFor([&] { return m_service->notified.size() == 1; }));
    EXPECT_EQ(m_service->notified[0].summary, l10n::tr("s376"));
    EXPECT_EQ(m_service->notified[0].body, u"@bob"_s);
    const uint call = serviceIdOfLast();

    QList<uint> messages;
    for (int i = 0; i < 130; ++i) {
        test::await(host->showNotification(kBusTag, message(QString::number(i))));
        // Shown in the background: the service has it once it answered.
        ASSERT_TRUE(waitFor([&] { return m_service->notified.size() == i + 2; }));
        messages << serviceIdOfLast();
    }
    // 127 message toasts beside the call toast: the three oldest were closed, oldest first.
    ASSERT_TRUE(waitFor([&] { return m_service->closed.size() == 3; }));
    EXPECT_EQ(m_service->closed, (QList<uint>{messages[0], messages[1], messages[2]}));
    EXPECT_EQ(m_service->open.size(), 128);
    EXPECT_TRUE(m_service->open.contains(call));

    test::await(host->dismissCall());
    ASSERT_TRUE(waitFor([&] { return !m_service->open.contains(call); }));
    EXPECT_EQ(m_service->closed.last(), call);
    test::await(host->dismissCall());
    test::await(host->quit());  // closes the 127 left: the call toast is not among them
    EXPECT_EQ(m_service->closed.count(call), 1);
}

TEST_F(FreedesktopHostToastsTest, TappingAToastBringsTheWindowBackAndWakesTheAccount) {
    auto host = start();
    test::await(host->showNotification(kBusTag, message(u"m1"_s)));
    ASSERT_TRUE(waitFor([&] { return m_service->notified.size() == 1; }));
    roundTrip();  // the toast is known once its show has been answered
    const uint shown = serviceIdOfLast();
    m_window.calls.clear();
    m_service->invokeAction(shown, u"default"_s);
    ASSERT_TRUE(waitFor([&] { return !m_wakes.isEmpty(); }));
    EXPECT_EQ(m_wakes, QList<bool>{true});
    EXPECT_EQ(m_window.calls, (QStringList{u"show"_s, u"restore"_s, u"focus"_s}));

    // Once the account is unbound its toasts are closed and a tap does nothing.
    host->detachNotifications(kBusTag);
    ASSERT_TRUE(waitFor([&] { return m_service->closed.contains(shown); }));
    m_window.calls.clear();
    m_service->invokeAction(shown, u"default"_s);
    QTest::qWait(50);
    EXPECT_TRUE(m_window.calls.isEmpty());
    EXPECT_EQ(m_wakes.size(), 1);
}

TEST_F(FreedesktopHostToastsTest, AHungServiceNeverHoldsTheCallerAndQuitWaitsOneTimeOutInAll) {
    auto host = start();
    for (int i = 0; i < 5; ++i) test::await(host->showNotification(kBusTag, message(u"shown"_s + QString::number(i))));
    ASSERT_TRUE(waitFor([&] { return m_service->notified.size() == 5; }));
    roundTrip();

    m_service->silent = true;
    // The chat screen's main loop awaits each of these: each completes at once.
    for (int i = 0; i < 5; ++i) {
        QCoro::Task<void> showing = host->showNotification(kBusTag, message(QString::number(i)));
        EXPECT_TRUE(showing.isReady()) << i;
    }
    QCoro::Task<void> ringing = host->incomingCall(u"bob"_s);
    EXPECT_TRUE(ringing.isReady());
    QCoro::Task<void> dismissing = host->dismissCall();
    EXPECT_TRUE(dismissing.isReady());
    EXPECT_EQ(host->shownIds().size(), 10);

    // Five shown toasts to close, and the service answers none: the closes
    // wait side by side, not one after the other.
    QElapsedTimer clock;
    clock.start();
    test::await(host->quit());
    EXPECT_GE(clock.elapsed(), FreedesktopToastService::kCallTimeout.count() / 2);
    EXPECT_LT(clock.elapsed(), 2 * FreedesktopToastService::kCallTimeout.count());
    EXPECT_EQ(m_window.calls.last(), u"destroy"_s);
}

}  // namespace
}  // namespace tarvo
