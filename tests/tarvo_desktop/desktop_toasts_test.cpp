/*
 * Checks when a NativeDesktopHost shows, withholds and takes back toasts for messages and calls. A
 * fake toast service records what the host asks of it and can fail or stall, while a fake window
 * supplies the focus signals and records window calls. A message toast needs a bound tag, the
 * switch on and an unfocused window; the tag travels as the toast's payload and comes back when it
 * is tapped. Flags and gates on the fake have to be set before the host call they are meant to
 * affect.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "engine/toast_service.h"
#include "message_pipeline/async/completion.h"
#include "message_pipeline/errors.h"
#include "tarvo_desktop/native_desktop_host.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/tarvo_desktop/fake_desktop.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

// Records shows and cancels in order; fails set-up or shows when told to,
// and holds set-up or shows at a gate until the test opens it.
class FakeToastService : public ToastService {
public:
    QCoro::Task<void> setUp(ToastSetup given) override {
        if (holdSetUp) {
            // The coroutine waits on its own copy of the gate. Completing the member later
            // releases it, because copies of a Completion share one state.
            const Completion gate = setUpGate;
            co_await gate.wait();
        }
        // Checked after the gate and before the set-up is recorded, so a failed set-up leaves the
        // setup field at its default.
        if (failSetUp) throw StateError("no toasts");
        setup = given;
    }
    QCoro::Task<void> show(Toast toast) override {
        if (failShow) throw StateError("refused");
        // Recorded before the gate, so a held show already counts in shown while its task is still
        // pending. A refused show is not recorded at all.
        shown.append(toast);
        if (holdShows) {
            const Completion gate = showGate;
            co_await gate.wait();
        }
    }
    QCoro::Task<void> cancel(qint64 id) override {
        cancelled.append(id);
        // With no co_await in the body, this is what makes the function a coroutine that returns a
        // Task.
        co_return;
    }
    void tap(const QString& payload) { Q_EMIT tapped(payload); }

    bool failSetUp = false;
    bool failShow = false;
    bool holdSetUp = false;
    Completion setUpGate;
    bool holdShows = false;
    Completion showGate;
    ToastSetup setup;
    QList<Toast> shown;
    QList<qint64> cancelled;
};

const QString kTag = QString(64, u'a');
const QString kOtherTag = QString(64, u'b');

TextMap preview(const QString& eventId, std::optional<QString> text = u"hi"_s, const QString& kind = u"plain"_s) {
    TextMap map{{u"event_id"_s, eventId}, {u"sender_id"_s, u"ada"_s}};
    // Passing nullopt leaves out both the text and its kind, so the kind argument has no effect
    // then.
    if (text) {
        map.insert(u"preview"_s, *text);
        map.insert(u"preview_kind"_s, kind);
    }
    return map;
}

class DesktopToastsTest : public ::testing::Test {
protected:
    std::unique_ptr<NativeDesktopHost> start(bool bind = true) {
        DesktopPlatform platform;
        platform.supportFolder = m_dir.filePath(u"support"_s);
        platform.window = &m_window;
        platform.toasts = &m_toasts;
        auto host = std::make_unique<NativeDesktopHost>(std::move(platform));
        host->initialize({});
        test::await(host->toastSetUpFinished());
        if (bind) {
            const json state = test::await(host->activateNotifications(kTag, [this](bool wake) { m_wakes << wake; }));
            EXPECT_EQ(state, (json{{"permission", "granted"}, {"enabled", true}}));
        }
        // Sent last because message toasts are withheld while the window has the focus; without it
        // the tests would see none.
        Q_EMIT m_window.focusLost();
        return host;
    }

    QTemporaryDir m_dir;
    test::FakeDesktopWindow m_window;
    FakeToastService m_toasts;
    QList<bool> m_wakes;
};

TEST_F(DesktopToastsTest, MessageToastsShowOncePerEventOnlyWhileUnfocused) {
    auto host = start();
    EXPECT_EQ(m_toasts.setup.applicationName, u"Tarvo Halden"_s);
    EXPECT_EQ(m_toasts.setup.iconPath, host->iconPath());
    EXPECT_EQ(m_toasts.setup.activatorId.size(), 36);

    test::await(host->showNotification(kTag, preview(u"m1"_s)));
    test::await(host->showNotification(kTag, preview(u"m1"_s)));
    ASSERT_EQ(m_toasts.shown.size(), 1);
    // This reference points into the list, and a later show appends to that list and may move its
    // elements. It is therefore read only before the next showNotification.
    const Toast& toast = m_toasts.shown[0];
    // The id follows from the tag and the event id alone, so a test can compute it again to find a
    // toast in shown or cancelled.
    EXPECT_EQ(toast.id, NativeDesktopHost::toastId(kTag, u"m1"_s));
    EXPECT_LE(toast.id, 0x3FFFFFFF);
    EXPECT_EQ(toast.title, u"Tarvo · ada"_s);
    EXPECT_EQ(toast.body, u"hi"_s);
    EXPECT_EQ(toast.payload, kTag);

    // No text, or a kind other than plain: the generic body.
    test::await(host->showNotification(kTag, preview(u"m2"_s, std::nullopt)));
    test::await(host->showNotification(kTag, preview(u"m3"_s, u"x"_s, u"rich"_s)));
    EXPECT_EQ(m_toasts.shown[1].body, l10n::tr("desktop_new_message"));
    EXPECT_EQ(m_toasts.shown[2].body, l10n::tr("desktop_new_message"));

    // Another account's tag, or the window in focus: nothing, nothing remembered.
    test::await(host->showNotification(kOtherTag, preview(u"m4"_s)));
    Q_EMIT m_window.focusGained();
    test::await(host->showNotification(kTag, preview(u"m5"_s)));
    // Still m1, m2 and m3: neither m4 nor m5 was shown or had its id kept.
    EXPECT_EQ(m_toasts.shown.size(), 3);
    EXPECT_EQ(host->shownIds().size(), 3);
}

TEST_F(DesktopToastsTest, StartsFocusedAndStateFollowsSetUpAndSwitch) {
    // The host is built by hand here because start() expects the permission to be granted. The
    // error thrown in the set-up does not reach the caller; it shows up as an unsupported state.
    m_toasts.failSetUp = true;
    DesktopPlatform platform;
    platform.supportFolder = m_dir.filePath(u"support"_s);
    platform.window = &m_window;
    platform.toasts = &m_toasts;
    NativeDesktopHost host(std::move(platform));
    host.initialize({});
    test::await(host.toastSetUpFinished());
    EXPECT_FALSE(host.notificationsReady());
    EXPECT_EQ(test::await(host.notificationState()), (json{{"permission", "unsupported"}, {"enabled", false}}));
    // The switch is saved even without toasts.
    test::await(host.disableNotifications());
    EXPECT_FALSE(host.notificationsWanted());
    QFile settings(host.settingsPath());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), QByteArray(R"({"notifications":false})"));
}

TEST_F(DesktopToastsTest, SwitchOffClearsToastsButTheCallToastStays) {
    auto host = start();
    test::await(host->showNotification(kTag, preview(u"m1"_s)));
    test::await(host->disableNotifications());
    EXPECT_EQ(m_toasts.cancelled, QList<qint64>{NativeDesktopHost::toastId(kTag, u"m1"_s)});
    EXPECT_TRUE(host->shownIds().isEmpty());
    test::await(host->showNotification(kTag, preview(u"m2"_s)));
    EXPECT_EQ(m_toasts.shown.size(), 1);

    // The switch governs message toasts only, so a call is still shown while it is off.
    test::await(host->incomingCall(u"bob"_s));
    ASSERT_EQ(m_toasts.shown.size(), 2);
    EXPECT_EQ(m_toasts.shown[1].id, NativeDesktopHost::kCallToastId);
    EXPECT_EQ(m_toasts.shown[1].title, l10n::tr("s376"));
    EXPECT_EQ(m_toasts.shown[1].body, u"@bob"_s);
    test::await(host->dismissCall());
    // The second dismissal finds no call toast left and must not cancel again.
    test::await(host->dismissCall());
    EXPECT_EQ(m_toasts.cancelled.count(NativeDesktopHost::kCallToastId), 1);
}

TEST_F(DesktopToastsTest, Only128AreRememberedAndTheCallToastIsNeverEvicted) {
    auto host = start();
    test::await(host->incomingCall(u"bob"_s));
    // The call toast and 130 messages make 131 ids, three over the limit of 128. The call is the
    // oldest, yet it is passed over and messages 0, 1 and 2 go instead.
    for (int i = 0; i < 130; ++i) test::await(host->showNotification(kTag, preview(QString::number(i))));
    EXPECT_EQ(host->shownIds().size(), 128);
    EXPECT_TRUE(host->shownIds().contains(NativeDesktopHost::kCallToastId));
    // The two oldest message toasts went, oldest first.
    EXPECT_EQ(m_toasts.cancelled,
              (QList<qint64>{NativeDesktopHost::toastId(kTag, u"0"_s), NativeDesktopHost::toastId(kTag, u"1"_s),
                             NativeDesktopHost::toastId(kTag, u"2"_s)}));
    test::await(host->dismissCall());
    EXPECT_EQ(m_toasts.cancelled.last(), NativeDesktopHost::kCallToastId);
}

TEST_F(DesktopToastsTest, TapOnTheBoundTagBringsTheWindowBack) {
    auto host = start();
    // Initializing the host already drove the window, so those calls are cleared to leave only
    // what the tap causes.
    m_window.calls.clear();
    m_toasts.tap(kOtherTag);
    EXPECT_TRUE(m_window.calls.isEmpty());
    EXPECT_TRUE(m_wakes.isEmpty());
    m_toasts.tap(kTag);
    EXPECT_EQ(m_window.calls, (QStringList{u"show"_s, u"restore"_s, u"focus"_s}));
    EXPECT_EQ(m_wakes, QList<bool>{true});

    // Detaching another tag changes nothing; the bound one unbinds and clears.
    test::await(host->showNotification(kTag, preview(u"m1"_s)));
    host->detachNotifications(kOtherTag);
    EXPECT_EQ(host->shownIds().size(), 1);
    host->detachNotifications(kTag);
    EXPECT_TRUE(host->shownIds().isEmpty());
    m_window.calls.clear();
    m_toasts.tap(kTag);
    EXPECT_TRUE(m_window.calls.isEmpty());
    // A call needs a bound tag even though it ignores the switch: shown still holds just m1 from
    // before the detach.
    test::await(host->incomingCall(u"bob"_s));
    EXPECT_EQ(m_toasts.shown.size(), 1);
}

TEST_F(DesktopToastsTest, AFailedShowIsDroppedAndQuitClearsToasts) {
    auto host = start();
    // The toast is lost, not the caller's work; its id stays remembered.
    m_toasts.failShow = true;
    EXPECT_NO_THROW(test::await(host->showNotification(kTag, preview(u"m1"_s))));
    EXPECT_EQ(host->shownIds(), QList<qint64>{NativeDesktopHost::toastId(kTag, u"m1"_s)});
    m_toasts.failShow = false;
    test::await(host->showNotification(kTag, preview(u"m2"_s)));
    test::await(host->quit());
    // Quitting cancels each remembered id, so m1 is cancelled too although its show was refused.
    EXPECT_EQ(m_toasts.cancelled.size(), 2);
    EXPECT_TRUE(host->shownIds().isEmpty());
    EXPECT_EQ(m_window.calls.last(), u"destroy"_s);
}

TEST_F(DesktopToastsTest, ToastsOnTheirWayNeverHoldTheCallerAndUnwantedOnesAreTakenBack) {
    auto host = start();
    m_toasts.holdShows = true;
    QCoro::Task<void> first = host->showNotification(kTag, preview(u"m1"_s));
    // The task is finished while the show itself still waits at the gate, so the host does not tie
    // its caller to the toast service.
    EXPECT_TRUE(first.isReady());
    QCoro::Task<void> call = host->incomingCall(u"bob"_s);
    EXPECT_TRUE(call.isReady());
    QCoro::Task<void> dismissed = host->dismissCall();
    EXPECT_TRUE(dismissed.isReady());
    ASSERT_EQ(m_toasts.shown.size(), 2);
    EXPECT_EQ(m_toasts.cancelled, QList<qint64>{NativeDesktopHost::kCallToastId});

    // Switched off while m1 is still on its way: once it lands it goes again.
    const qint64 m1 = NativeDesktopHost::toastId(kTag, u"m1"_s);
    test::await(host->disableNotifications());
    EXPECT_TRUE(host->shownIds().isEmpty());
    // Earlier cancels are wiped so that the wait below can only be met by a cancel sent after the
    // held show has landed.
    m_toasts.cancelled.clear();
    m_toasts.showGate.complete();
    // Work resumed by the gate may need the event loop, so the test runs it until the cancel
    // arrives, for at most five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_toasts.cancelled.contains(m1); }, 5000));
    EXPECT_TRUE(host->shownIds().isEmpty());
}

TEST_F(DesktopToastsTest, TheStateWaitsForTheSetUpButTheWindowDoesNot) {
    // Set before initialize, which starts the set-up. start() cannot be used, since it waits for
    // the set-up to finish and would never get past the closed gate.
    m_toasts.holdSetUp = true;
    DesktopPlatform platform;
    platform.supportFolder = m_dir.filePath(u"support"_s);
    platform.window = &m_window;
    platform.toasts = &m_toasts;
    NativeDesktopHost host(std::move(platform));
    host.initialize({u"tarvo-halden://action/location"_s});
    // initialize has returned and the window steps ran, with the set-up still out.
    EXPECT_TRUE(m_window.calls.contains(u"size 1100x760"_s));
    EXPECT_TRUE(m_window.calls.contains(u"show"_s));
    // Unlike initialize, the state query stays pending, because the permission is not known until
    // the set-up has ended. Once the gate opens it reports granted, with no tag bound.
    QCoro::Task<json> state = host.notificationState();
    EXPECT_FALSE(state.isReady());
    m_toasts.setUpGate.complete();
    EXPECT_EQ(test::await(std::move(state)), (json{{"permission", "granted"}, {"enabled", true}}));
}

}  // namespace
}  // namespace tarvo
