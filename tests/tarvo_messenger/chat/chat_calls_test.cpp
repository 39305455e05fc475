/*
 * Checks that a chat screen controller picks up a ringing call and declines it on each of the ways
 * out tried here: signing out, destroying the controller and leaving through the settings. The
 * fixture puts the call on the fake server before any controller exists, so a test first polls to
 * bring it into the screen's state and then leaves. Results are read from both sides, the
 * controller's state and the server's own call record or request log. The last test starts calls
 * itself, in a chat just created through the directory.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarvo_messenger/calls/call_controller.h"
#include "tarvo_messenger/chat/chat_pages.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_calls.h"
#include "tests/support/fake_chats.h"
#include "tests/tarvo_messenger/chat/chat_fixture.h"
#include "tests/tarvo_messenger/transport/api_test_support.h"

namespace tarvo {
namespace {

using nlohmann::ordered_json;
using test::await;

const std::string kCallingChat(32, '7');
const std::string kRingingCall(32, 'f');

// The chat screen's side of calls: its controller owns the call controller,
// mirrors its flags and ends a call before the session or the screen goes.
class ChatCallsTest : public test::ChatFixture {
protected:
    ChatCallsTest() {
        server.addSignedInUser("bob");
        // The chat is added before the call that refers to it, both under one hold of the server's
        // lock.
        server.withLock([this] {
            server.chats().addDirect(kCallingChat, "bob", "alice");
            calls->placeCall(kRingingCall, kCallingChat, "bob", ordered_json::object());
        });
    }
    std::string callState() {
        std::string state;
        // The state is copied out as a string while the lock is held, so nothing refers to the
        // record afterwards.
        server.withLock([&] { state = calls->call(kRingingCall).at("state").get<std::string>(); });
        return state;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> all;
        for (const test::RecordedRequest& request : server.requests()) all.push_back(request.path);
        return all;
    }

    // This initializer runs before the constructor's body, which already uses the pointer.
    test::FakeCalls* calls = &server.calls();
};

TEST_F(ChatCallsTest, ACallShowsInTheStateAndIsDeclinedBeforeSigningOut) {
    ChatScreenController& c = makeController();
    // The call is already ringing on the server, but the controller learns of it only through the
    // poll below.
    EXPECT_FALSE(c.state().hasCall);
    await(c.calls().poll());
    EXPECT_TRUE(c.state().hasCall);
    EXPECT_FALSE(c.state().callBusy);

    await(c.logout());
    // One copy of the log serves both searches, because the iterators compared below must come
    // from the same vector.
    const std::vector<std::string> sent = paths();
    const auto reject = std::find(sent.begin(), sent.end(), "/api/v1/calls/reject");
    const auto logout = std::find(sent.begin(), sent.end(), "/api/v1/auth/logout");
    ASSERT_NE(reject, sent.end());
    ASSERT_NE(logout, sent.end());
    EXPECT_LT(reject, logout);
    EXPECT_EQ(callState(), "declined");
    EXPECT_FALSE(c.state().hasCall);
}

TEST_F(ChatCallsTest, ClosingTheScreenStillDeclinesTheCurrentCall) {
    ChatScreenController& c = makeController();
    await(c.calls().poll());
    ASSERT_TRUE(c.state().hasCall);
    // From here on c must not be used; only the server's record can show the result.
    controller.reset();
    // The transport closes only after the call's last request.
    for (int i = 0; i < 100 && callState() != "declined"; ++i) await(test::sleepFor(std::chrono::milliseconds(20)));
    // The wait ends after 100 rounds of 20 ms, about two seconds, so a call left ringing fails
    // here instead of hanging the test.
    EXPECT_EQ(callState(), "declined");
}

TEST_F(ChatCallsTest, LeavingThroughTheSettingsDeclinesTheCurrentCall) {
    struct Case {
        QString result;
        const char* notice;
    };
    // The server change signs the token out, so it goes last.
    const Case cases[] = {
        {QString::fromLatin1(kAccountDeletionPending), "safety_delete_pending"},
        {QStringLiteral("https://new.example"), "s050"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        // The previous pass left the call declined, so it has to ring again for this one.
        server.withLock([this] { calls->patch(kRingingCall, {{"state", "ringing"}}); });
        endings.clear();
        ChatScreenController& screen = makeController();
        await(screen.calls().poll());
        ASSERT_TRUE(screen.state().hasCall);

        await(screen.settingsClosed(c.result));
        // Stops the test before back() could be called on an empty list.
        ASSERT_EQ(endings.size(), 1u);
        EXPECT_EQ(endings.back(), std::optional<QString>(QString::fromLatin1(c.notice)));
        // Declined before the screen ended, not by its teardown.
        EXPECT_EQ(callState(), "declined");
        EXPECT_FALSE(screen.state().hasCall);
    }
}

TEST_F(ChatCallsTest, ACallRingsInAChatCreatedThroughTheDirectory) {
    ChatScreenController& screen = makeController();
    const QString chatId = DirectoryController::newId();
    await(screen.directory().createChat(chatId, QStringLiteral("bob"), QStringLiteral("cloud"), QString()));
    const auto startCall = [&](char id) {
        // The character is repeated to make a full id: '1' gives 32 ones.
        const ordered_json body{{"id", std::string(32, id)},
                                {"chat_id", chatId.toStdString()},
                                {"signal", ordered_json::object()},
                                {"device", std::string(32, 'd')}};
        return screen.account().transport->request(QStringLiteral("POST"), QStringLiteral("/api/v1/calls/start"), body);
    };
    // The new chat is a chat to call in at once; only the call still ringing stands in the way.
    EXPECT_EQ(test::outcomeOf(startCall('1')).status, 409);

    server.withLock([this] { calls->patch(kRingingCall, {{"state", "ended"}}); });
    // The body names neither callee nor mode, so both values checked below come from the chat
    // created above.
    const ordered_json placed = await(startCall('2'));
    const ordered_json& record = placed.at("call");
    EXPECT_EQ(record.at("callee"), "bob");
    EXPECT_EQ(record.at("mode"), "cloud");
}

}  // namespace
}  // namespace tarvo
