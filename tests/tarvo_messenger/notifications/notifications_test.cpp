/*
 * Runs Notifications against a fake server and a fake desktop host. Activation binds the account's
 * tag and a wake callback at the host; enable, disable and refreshState then follow the host's
 * answers. show makes a preview from an event and hands it to the host, after fetching the message
 * from the history if the event holds only metadata. The fake host records what reaches it and can
 * be told to fail call by call, so the tests read most results there. The fixture is built anew
 * for each test, so no flag carries over.
 */
#include "tarvo_messenger/notifications/notifications.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/async/completion.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_server.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

// A host that answers the state it is given and records the rest.
class FakeDesktopHost : public DesktopHost {
public:
    bool focused() const override { return false; }
    QCoro::Task<void> minimize() override { co_return; }
    QCoro::Task<void> quit() override { co_return; }
    std::optional<QString> takeAction() override { return std::nullopt; }
    QCoro::Task<void> openAgentStore() override { co_return; }
    QCoro::Task<TextMap> clientContext() override { co_return TextMap{}; }

    QCoro::Task<json> notificationState() override {
        // As this is a coroutine, the exception is kept in the task and thrown where the caller
        // awaits it, not at the call. The other failing calls work the same way.
        if (failState) throw StateError("state");
        co_return state();
    }
    QCoro::Task<json> enableNotifications() override {
        // Thrown before wanted changes, so a failed enable leaves the switch as it was.
        if (failEnable) throw StateError("save");
        wanted = true;
        co_return state();
    }
    QCoro::Task<void> disableNotifications() override {
        // Cleared before the failure, so the host counts as switched off even when the call
        // reports an error.
        wanted = false;
        if (failDisable) throw StateError("save");
        co_return;
    }
    QCoro::Task<json> activateNotifications(QString tag, std::function<void(bool)> wake) override {
        // A failed activation binds nothing: the tag and the callback keep their earlier values.
        if (failActivate) throw StateError("activate");
        boundTag = tag;
        wakeCallback = std::move(wake);
        co_return state();
    }
    void detachNotifications(const QString& tag) override { detached << tag; }
    QCoro::Task<void> showNotification(QString tag, TextMap preview) override {
        // A failed call is not recorded, so the size of shown counts only the notifications that
        // got through.
        if (failShow) throw StateError("toast");
        shown.append({tag, preview});
        co_return;
    }
    QCoro::Task<void> incomingCall(QString) override { co_return; }
    QCoro::Task<void> dismissCall() override { co_return; }
    QCoro::Task<std::optional<ClipboardFile>> clipboardFile() override { co_return std::nullopt; }
    QCoro::Task<void> openAttachment(QByteArray, QString) override { co_return; }

    // Enabled needs both flags: with wanted true and ready false the answer is "unsupported" and
    // false. Enabling can therefore return normally and still leave notifications off.
    json state() const { return json{{"permission", ready ? "granted" : "unsupported"}, {"enabled", wanted && ready}}; }

    bool ready = true;
    bool wanted = true;
    bool failState = false;
    bool failEnable = false;
    bool failDisable = false;
    bool failActivate = false;
    bool failShow = false;
    QString boundTag;
    std::function<void(bool)> wakeCallback;
    QStringList detached;
    QList<std::pair<QString, TextMap>> shown;
};

// The ids hold a blank, an ampersand and an equals sign on purpose, so that a selector put into a
// URL without encoding shows up. The sequence 42 is what the history tests expect to see as
// after=41.
json textEvent(const std::string& id, const QString& text, bool metadataOnly = false) {
    json event{{"id", id},       {"sender_id", "ada b"},          {"chat_id", "c&1=x"},
               {"sequence", 42}, {"metadata_only", metadataOnly}, {"content", json::object()}};
    event["content"] = json{{"version", 1},
                            {"transforms", json::array()},
                            {"content_type", "text/plain"},
                            {"body", toStd(toBase64(text.toUtf8()))}};
    return event;
}

class NotificationsTest : public ::testing::Test {
protected:
    NotificationsTest() : m_transport(m_server.origin(), QString::fromStdString(m_server.addSignedInUser("me"))) {}

    std::unique_ptr<Notifications> activated() {
        auto notifications = std::make_unique<Notifications>(m_transport, u"me"_s, m_host);
        test::await(notifications->activate([this](bool wake) { m_wakes << wake; }));
        return notifications;
    }

    // The order of these members matters: they are built from top to bottom, and the transport's
    // initialiser asks the server for its origin and a signed-in user.
    test::FakeTarvoServer m_server;
    ApiTransport m_transport;
    FakeDesktopHost m_host;
    QList<bool> m_wakes;
};

TEST_F(NotificationsTest, ActivateBindsTheAccountTagAndReadsTheState) {
    auto notifications = activated();
    // The tag is the digest of the server's origin and the user id together, not of the user id
    // alone.
    EXPECT_EQ(notifications->tag(), accountIdentityDigest(m_server.origin(), u"me"_s));
    EXPECT_EQ(notifications->tag().size(), 64);
    EXPECT_EQ(m_host.boundTag, notifications->tag());
    EXPECT_TRUE(notifications->active());
    EXPECT_TRUE(notifications->enabled());
    EXPECT_EQ(notifications->permission(), u"granted"_s);
    EXPECT_EQ(notifications->status(), l10n::tr("desktop_notifications_running"));
    // Calls what the host was given, to show that a wake reaches the callback passed to activate
    // with its flag unchanged.
    m_host.wakeCallback(true);
    EXPECT_EQ(m_wakes, QList<bool>{true});

    notifications->dispose();
    EXPECT_EQ(m_host.detached, QStringList{notifications->tag()});
}

TEST_F(NotificationsTest, SwitchAndStatusFollowTheHost) {
    // Set before activation, because activate takes over the state the host answers at that
    // moment.
    m_host.wanted = false;
    auto notifications = activated();
    EXPECT_FALSE(notifications->active());
    EXPECT_EQ(notifications->status(), l10n::tr("s117"));

    test::await(notifications->enable());
    EXPECT_TRUE(notifications->active());
    EXPECT_EQ(notifications->status(), l10n::tr("desktop_notifications_running"));

    m_host.failDisable = true;  // ignored: switched off anyway
    test::await(notifications->disable());
    EXPECT_FALSE(notifications->active());
    EXPECT_FALSE(notifications->enabled());
    EXPECT_EQ(notifications->status(), l10n::tr("s117"));

    m_host.ready = false;
    // The call succeeds although notifications stay off, so the result has to be read from active
    // and permission, not from the lack of an error.
    test::await(notifications->enable());
    EXPECT_FALSE(notifications->active());
    EXPECT_EQ(notifications->permission(), u"unsupported"_s);
    EXPECT_EQ(notifications->status(), l10n::tr("s119"));

    m_host.failEnable = true;
    // A failure to switch on reaches the caller, while the failure to switch off above was
    // swallowed.
    EXPECT_THROW(test::await(notifications->enable()), StateError);

    // refreshState keeps everything when the host fails, else takes its state.
    m_host.ready = true;
    m_host.wanted = true;
    m_host.failState = true;
    test::await(notifications->refreshState());
    // The host is ready again, but its failed answer cannot say so, and the state from the last
    // successful enable stays.
    EXPECT_FALSE(notifications->active());
    m_host.failState = false;
    test::await(notifications->refreshState());
    EXPECT_TRUE(notifications->active());
    EXPECT_EQ(notifications->permission(), u"granted"_s);

    m_host.failActivate = true;
    // Needs an object of its own, as the one above is already activated. A failed activation does
    // not throw; it shows in a status text of its own and in the permission, which stays
    // "unknown".
    Notifications failing(m_transport, u"me"_s, m_host);
    test::await(failing.activate([](bool) {}));
    EXPECT_EQ(failing.status(), l10n::tr("s118"));
    EXPECT_EQ(failing.permission(), u"unknown"_s);
}

TEST_F(NotificationsTest, RegisterIsSharedWhileRunningAndDisableWaitsForIt) {
    auto notifications = activated();
    QCoro::Task<void> first = notifications->registerNotifications();
    // Called before the first task is awaited, so it can meet a registration that is still
    // running. Both tasks must finish, and disable after them must too.
    QCoro::Task<void> second = notifications->registerNotifications();
    test::await(std::move(first));
    test::await(std::move(second));
    test::await(notifications->disable());
    EXPECT_EQ(notifications->status(), l10n::tr("s117"));
}

TEST_F(NotificationsTest, ShowsPreviewsOnlyWhileActiveAndSwallowsFailures) {
    auto notifications = activated();
    test::await(notifications->show(textEvent("m1", u"hello\nthere"_s)));
    ASSERT_EQ(m_host.shown.size(), 1);
    EXPECT_EQ(m_host.shown[0].first, notifications->tag());
    // The line break has become a blank, so the text went through the same folding as any preview.
    EXPECT_EQ(m_host.shown[0].second.value(u"preview"_s), u"hello there"_s);

    json sealed = textEvent("m2", u"secret"_s);
    sealed["content"]["transforms"] = json::array({"dh"});
    test::await(notifications->show(sealed));
    ASSERT_EQ(m_host.shown.size(), 2);
    // A sealed message is still announced, only without its text.
    EXPECT_FALSE(m_host.shown[1].second.contains(u"preview"_s));

    json badId = textEvent("m3", u"x"_s);
    // These two make building the preview throw a TypeError, which show must swallow: nothing
    // reaches the host and the caller sees no error.
    badId["id"] = 3;
    json badType = textEvent("m4", u"x"_s);
    badType["content"]["content_type"] = json::array();
    test::await(notifications->show(badId));
    test::await(notifications->show(badType));
    m_host.failShow = true;
    test::await(notifications->show(textEvent("m5", u"x"_s)));
    // Still the two from before: the bad id, the bad type and the host's own failure added
    // nothing.
    EXPECT_EQ(m_host.shown.size(), 2);

    // The host works again, so being switched off is the only reason left for the next message not
    // to appear.
    m_host.failShow = false;
    test::await(notifications->disable());
    test::await(notifications->show(textEvent("m6", u"x"_s)));
    EXPECT_EQ(m_host.shown.size(), 2);
}

TEST_F(NotificationsTest, MetadataOnlyMessagesAreFetchedWithEncodedSelectors) {
    auto notifications = activated();
    const json full = textEvent("m1", u"full text"_s);
    m_server.script("GET", "/api/v1/history", test::FakeResponse::json(json{{"messages", json::array({full})}}));
    // The event's own body is empty, so the preview checked below can only come from the history
    // reply.
    test::await(notifications->show(textEvent("m1", QString(), true)));
    ASSERT_EQ(m_host.shown.size(), 1);
    EXPECT_EQ(m_host.shown[0].second.value(u"preview"_s), u"full text"_s);
    auto requests = m_server.requestsTo("/api/v1/history");
    ASSERT_EQ(requests.size(), 1u);
    // The chat id is encoded like the peer id: it adds no parameter.
    EXPECT_EQ(requests[0].target, "/api/v1/history?chat_id=c%261%3Dx&after=41&limit=1");

    // The history is asked for what follows the sequence before the message: 42 gives after=41,
    // and limit=1 keeps it to that one message.
    struct Case {
        const char* name;
        test::FakeResponse reply;
    };
    // A reply counts only if it holds exactly one message and that message has the event's id. In
    // the other cases, a server error included, the notification appears without a preview rather
    // than with another message's text or not at all.
    const Case cases[] = {
        {"none", test::FakeResponse::json(json{{"messages", json::array()}})},
        {"two", test::FakeResponse::json(json{{"messages", json::array({full, full})}})},
        {"other id", test::FakeResponse::json(json{{"messages", json::array({textEvent("m9", u"x"_s)})}})},
        {"failure", test::FakeResponse::error(500, "boom")},
    };
    for (const Case& c : cases) {
        m_host.shown.clear();
        m_server.script("GET", "/api/v1/history", c.reply);
        test::await(notifications->show(textEvent("m1", QString(), true)));
        ASSERT_EQ(m_host.shown.size(), 1) << c.name;
        EXPECT_FALSE(m_host.shown[0].second.contains(u"preview"_s)) << c.name;
    }

    m_server.clearRequests();
    json direct = textEvent("m1", QString(), true);
    // Without a chat id the sender becomes the selector, as peer_id; its blank is sent as a plus
    // sign.
    direct.erase("chat_id");
    m_server.script("GET", "/api/v1/history", test::FakeResponse::json(json{{"messages", json::array()}}));
    test::await(notifications->show(direct));
    requests = m_server.requestsTo("/api/v1/history");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v1/history?peer_id=ada+b&after=41&limit=1");
}

}  // namespace
}  // namespace tarvo
