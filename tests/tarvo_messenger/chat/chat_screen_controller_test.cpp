/*
 * Checks the chat controller without a window: its refresh cycle, sending, sign-out, disposal and
 * render copy. A test scripts server responses, runs cycles with refresh() and compares the
 * resulting state, the request counts and the recorded endings and notices. A cycle reads chats
 * and deletions in its first phase and messages in its second, with contacts and the preset bot on
 * timers of their own. Those timers follow the fixture's clock, which moves only through
 * advance(), whereas delayed responses take real time. Tests that loop over cases make a new
 * controller for each one.
 */
#include "tarvo_messenger/chat/chat_screen_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <chrono>

#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/completion.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/session/saved_session.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_devices.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/qt_printers.h"
#include "tests/tarvo_messenger/chat/chat_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using test::FakeResponse;

constexpr char kChats[] = "/api/v1/chats";
constexpr char kDeletions[] = "/api/v1/chats/deletions";
constexpr char kMessages[] = "/api/v1/messages";
constexpr char kContacts[] = "/api/v1/contacts";
constexpr char kLogout[] = "/api/v1/auth/logout";

// Lets queued work (launched tasks, replies) run for a while.
void spin(int ms = 50) {
    // Runs a nested event loop for the full time given. It suits checks that something has not
    // happened yet, where there is no condition to wait for.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class ChatScreenControllerTest : public test::ChatFixture {
protected:
    // Call it after makeController(), because the saved session is that of the current account.
    void saveLogin() { test::await(store.write(u"tarvo-login-v1"_s, account->session.encode())); }
    bool loginSaved() const { return store.values().contains(u"tarvo-login-v1"_s); }
};

TEST_F(ChatScreenControllerTest, ACleanCycleReadsOkAndFetchesContactsOnce) {
    ChatScreenController& c = makeController();
    refresh();
    EXPECT_EQ(c.state().statusKey, u"s053"_s);
    EXPECT_FALSE(c.state().refreshing);
    EXPECT_FALSE(c.state().connectionError);
    EXPECT_EQ(countRequests(kChats), 1u);
    EXPECT_EQ(countRequests(kDeletions), 1u);
    EXPECT_EQ(countRequests(kContacts), 1u);
    EXPECT_TRUE(endings.empty());
}

TEST_F(ChatScreenControllerTest, A401FromAnyLoopStepEndsTheScreenWithoutStatus) {
    struct Case {
        std::string method;
        std::string path;
    };
    // These are the three requests of the loop whose 401 means the session is over. Contacts are
    // left out on purpose: the next test shows that their 401 is ignored.
    const std::vector<Case> cases = {{"GET", kChats}, {"GET", kDeletions}, {"GET", kMessages}};
    for (const Case& c : cases) {
        // The fixture keeps its recorded endings across controllers, and the size check below
        // expects exactly one for the current case.
        endings.clear();
        makeController();
        saveLogin();
        fail(c.method, c.path, 401, "unauthorized");
        refresh();
        ASSERT_EQ(endings.size(), 1u) << c.path;
        EXPECT_EQ(endings[0], u"s028"_s) << c.path;
        // The status is neither the s053 of a clean cycle nor the s054 of a failed chat list: an
        // expired session reports itself through the ended signal, not through a status text.
        EXPECT_EQ(controller->state().statusKey, u"s048"_s) << c.path;
        EXPECT_TRUE(controller->state().leaving) << c.path;
        EXPECT_FALSE(loginSaved()) << c.path;
        server.clearRequests();
    }
}

TEST_F(ChatScreenControllerTest, A401FromTheContactsOrThePresetBotIsIgnored) {
    ChatScreenController& c = makeController();
    int offers = 0;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is then stored in the task and surfaces when the task is awaited, as it would from
    // a real request.
    c.setPresetBotOffer([&offers]() -> QCoro::Task<void> {
        ++offers;
        throw ApiException(401, u"unauthorized"_s);
        co_return;
    });
    fail("GET", kContacts, 401, "unauthorized");
    refresh();
    EXPECT_EQ(offers, 1);
    EXPECT_TRUE(endings.empty());
    EXPECT_EQ(c.state().statusKey, u"s053"_s);
    EXPECT_FALSE(c.state().connectionError);
}

TEST_F(ChatScreenControllerTest, PhaseFailuresSetTheirTextsAndPhaseTwoStillRuns) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> failures;  // path, code
        QString status;
    };
    // The code dh_key_changed gets a text of its own, while boom falls back to the text of the
    // phase it hit. In the last case both phases fail and the text of the second one, s058,
    // stands.
    const std::vector<Case> cases = {
        {{{kChats, "boom"}}, u"s054"_s},
        {{{kDeletions, "dh_key_changed"}}, u"dh_peer_changed"_s},
        {{{kMessages, "boom"}}, u"s058"_s},
        {{{kChats, "boom"}, {kMessages, "boom"}}, u"s058"_s},
    };
    for (const Case& c : cases) {
        makeController();
        // Starts the count at zero for this case, so that exactly one message request can be
        // expected from the cycle below.
        server.clearRequests();
        for (const auto& [path, code] : c.failures) fail("GET", path, 500, code);
        refresh();
        EXPECT_EQ(controller->state().statusKey, c.status) << c.failures.front().first;
        EXPECT_TRUE(controller->state().connectionError);
        EXPECT_FALSE(controller->state().refreshing);
        EXPECT_EQ(countRequests(kMessages), 1u) << "phase 2 runs after a phase-1 failure";
        // Each scripted failure is used up by the first cycle, so this one succeeds and must clear
        // both the error flag and the status.
        refresh();
        EXPECT_EQ(controller->state().statusKey, u"s053"_s);
        EXPECT_FALSE(controller->state().connectionError);
    }
}

TEST_F(ChatScreenControllerTest, ASendTheServerRefusesForGoodIsHeldUntilTheUserRetries) {
    struct Case {
        int status;
        std::string code;
        bool refused;  // final: held and said; otherwise a lost connection, retried by the loop
    };
    // The status class alone does not decide: 429 and 408 are 4xx answers too, but they count as
    // temporary, like a 500, and are tried again.
    const Case cases[] = {
        {404, "chat_not_found", true}, {403, "forbidden", true},  {400, "invalid_content", true},
        {500, "boom", false},          {429, "slow_down", false}, {408, "timeout", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ChatScreenController& screen = makeController();
        const QString sent = test::await(
            account->client->enqueue(u"bob"_s, MessageDraft("hi", u"text/plain"_s), MessagePipeline(), QString()));
        // Exactly the sends the case expects: two cycles and the user's retry.
        const int sends = c.refused ? 2 : 3;
        server.script("POST", kMessages, FakeResponse::error(c.status, c.code), sends);
        server.clearRequests();
        refresh();
        refresh();
        // Counts only the POSTs, since the loop reads messages from the same path with GET.
        const auto posts = [&] {
            std::size_t count = 0;
            for (const auto& request : server.requestsTo(kMessages)) count += request.method == "POST" ? 1 : 0;
            return count;
        };
        // A 404 is posted in the first cycle and then held, so two cycles give one POST and the
        // retry makes two. A 500 is posted in both cycles, and the retry makes three.
        EXPECT_EQ(posts(), c.refused ? 1u : 2u);
        EXPECT_TRUE(screen.state().outboxPending);
        // A final refusal is still an answer from the server, so it is reported as a send error
        // and not as a lost connection.
        EXPECT_EQ(screen.state().connectionError, !c.refused);
        EXPECT_EQ(screen.state().statusKey, c.refused ? u"tools_send_error"_s : u"s054"_s);
        // The message stays queued: nothing the user wrote is lost.
        ASSERT_EQ(account->client->document().outboxSize(), 1);
        EXPECT_EQ(QString::fromStdString(account->client->document().outboxEntry(0).value("client_message_id", "")),
                  sent);

        // The user's retry sends it once more.
        screen.retrySend();
        ASSERT_TRUE(QTest::qWaitFor([&] { return posts() == std::size_t(sends); }, 5000));
        // The retry's cycle must end before the next case replaces the controller and the account.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.state().refreshing; }, 5000));
    }
}

TEST_F(ChatScreenControllerTest, RefreshesDuringACycleShareIt) {
    ChatScreenController& c = makeController();
    FakeResponse slow = FakeResponse::error(500, "slow");
    // The delay keeps the first cycle in flight while the second refresh is requested; with an
    // immediate answer there might be nothing left to share.
    slow.delayBeforeHead = 100ms;
    server.script("GET", kChats, slow);
    QCoro::Task<void> first = c.refresh();
    QCoro::Task<void> second = c.refresh();
    test::await(std::move(first));
    test::await(std::move(second));
    EXPECT_EQ(countRequests(kChats), 1u);
    refresh();
    EXPECT_EQ(countRequests(kChats), 2u) << "the next request after completion starts a new cycle";
}

TEST_F(ChatScreenControllerTest, ContactsWaitFifteenWholeSeconds) {
    makeController();
    refresh();
    ASSERT_EQ(countRequests(kContacts), 1u);
    // 14,900 ms is still short of the limit, and the next 100 ms reach exactly 15,000, which is
    // enough for the second fetch.
    advance(14'900);
    refresh();
    EXPECT_EQ(countRequests(kContacts), 1u);
    advance(100);
    refresh();
    EXPECT_EQ(countRequests(kContacts), 2u);
    // A failure leaves the time unchanged: the next cycle tries again.
    advance(15'000);
    fail("GET", kContacts, 500);
    refresh();
    refresh();
    // Two fetches came before, the failed one is the third, and the retry is the fourth although
    // the clock has not moved in between.
    EXPECT_EQ(countRequests(kContacts), 4u);
}

TEST_F(ChatScreenControllerTest, ThePresetBotIsTriedEveryThirtySecondsUntilSettled) {
    ChatScreenController& c = makeController();
    int offers = 0;
    bool fails = true;
    // Captures fails by reference, so the test can switch the same offer from failing to
    // succeeding between cycles.
    c.setPresetBotOffer([&offers, &fails]() -> QCoro::Task<void> {
        ++offers;
        if (fails) throw StateError("offline");
        co_return;
    });
    refresh();
    // One millisecond short of thirty seconds the failed offer is not repeated; the single
    // millisecond added below makes it due.
    advance(29'999);
    refresh();
    EXPECT_EQ(offers, 1);
    advance(1);
    fails = false;
    refresh();
    EXPECT_EQ(offers, 2);
    advance(60'000);
    refresh();
    EXPECT_EQ(offers, 2) << "settled for the screen's life";
}

TEST_F(ChatScreenControllerTest, A401DuringAFailingSignOutDoesNotStallTheLoop) {
    ChatScreenController& c = makeController();
    saveLogin();
    FakeResponse expired = FakeResponse::error(401, "unauthorized");
    // The delays set the order: the 401 arrives after about 150 ms, while the sign-out is still
    // waiting for its own answer at about 400 ms.
    expired.delayBeforeHead = 150ms;
    server.script("GET", kChats, expired);
    FakeResponse down = FakeResponse::error(503, "down");
    down.delayBeforeHead = 400ms;
    server.script("POST", kLogout, down);

    QCoro::Task<void> cycle = c.refresh();
    QCoro::Task<void> signOut = c.logout();
    test::await(std::move(cycle));
    EXPECT_TRUE(endings.empty()) << "the expiry is ignored while leaving";
    EXPECT_FALSE(c.state().refreshing);
    test::await(std::move(signOut));
    EXPECT_EQ(notices, std::vector<QString>{u"s051"_s});
    // The failed sign-out must take leaving back. If the flag stayed set, the refresh below could
    // not show a working loop.
    EXPECT_FALSE(c.state().leaving);
    EXPECT_TRUE(loginSaved());

    refresh();
    EXPECT_EQ(countRequests(kChats), 2u) << "the loop runs again";
    EXPECT_EQ(c.state().statusKey, u"s053"_s);
}

TEST_F(ChatScreenControllerTest, SignOutVariants) {
    struct Case {
        const char* name;
        std::optional<int> logoutStatus;  // none: the server's own answer
        bool storeDown;
        std::vector<QString> notices;
        bool ended;
        bool loginKept;
    };
    const std::vector<Case> cases = {
        {"plain", std::nullopt, false, {}, true, false},
        {"401 counts as signed out", 401, false, {}, true, false},
        {"server fails", 500, false, {u"s051"_s}, false, true},
        {"clearing fails", std::nullopt, true, {u"s052"_s}, false, true},
    };
    for (const Case& k : cases) {
        endings.clear();
        notices.clear();
        store.setUnavailable(false);
        // The last case's sign-out revoked the token.
        server.withLock([&] { token = server.accounts().issueToken("alice", std::nullopt); });
        ChatScreenController& c = makeController();
        saveLogin();
        if (k.logoutStatus) fail("POST", kLogout, *k.logoutStatus, "x");
        // The store goes down only after the login has been saved, so the failure hits the
        // clearing step of the sign-out and not the setup.
        store.setUnavailable(k.storeDown);
        test::await(c.logout());
        store.setUnavailable(false);
        EXPECT_EQ(notices, k.notices) << k.name;
        EXPECT_EQ(endings.size(), k.ended ? 1u : 0u) << k.name;
        if (k.ended) {
            // A sign-out the user asked for ends without a notice, unlike an expired session,
            // which ends with s028.
            EXPECT_EQ(endings[0], std::nullopt) << k.name;
        }
        EXPECT_EQ(c.state().leaving, k.ended) << k.name;
        EXPECT_EQ(loginSaved(), k.loginKept) << k.name;
        server.withLock([&] {
            const auto heartbeats = devices->heartbeats();
            ASSERT_FALSE(heartbeats.empty()) << k.name;
            // The last heartbeat reports the device as no longer in the foreground in every case,
            // including those where the sign-out fails and the screen stays.
            EXPECT_NE(heartbeats.back().find("\"foreground\":false"), std::string::npos) << k.name;
        });
    }
}

TEST_F(ChatScreenControllerTest, TheStorageClosesOnlyAfterTheLastDraftsSave) {
    ChatScreenController& c = makeController();
    Completion saved;
    bool saveStarted = false;
    c.setDraftsSaver([saved, &saveStarted]() -> QCoro::Task<void> {
        saveStarted = true;
        co_await saved.wait();
    });
    auto* storage = static_cast<test::MemoryAccountStorage*>(account->storage.get());
    // Watches the account without keeping it alive. Once the fixture's own pointer is dropped,
    // what still holds the account is on the controller's side.
    std::weak_ptr<SignedInAccount> alive = account;
    account.reset();
    controller.reset();  // disposes
    // Checked before the event loop runs again: saving must begin within the disposal itself.
    EXPECT_TRUE(saveStarted);
    spin();
    ASSERT_FALSE(alive.expired()) << "the account lives until the storage is closed";
    // The raw storage pointer may be read here because the assertion above has just shown that the
    // account, its owner, still exists. It is not used after the account expires.
    EXPECT_FALSE(storage->closed);
    saved.complete();
    spin();
    EXPECT_TRUE(alive.expired());
}

TEST_F(ChatScreenControllerTest, TheRenderCopyIsTakenOncePerRevisionAndNotForTheList) {
    ChatScreenController& c = makeController();
    // With no chat open the copy is empty, which spares the list the cost of copying the state.
    EXPECT_TRUE(c.renderState()->empty());
    c.openChat(u"bob"_s);
    // Holding on to the first copy keeps its address from being reused, so a different pointer
    // later really means a new copy.
    const auto first = c.renderState();
    EXPECT_EQ(c.renderState().get(), first.get());
    // Saving module state changes the client's document, after which the old copy may no longer be
    // handed out.
    test::await(account->client->saveModuleState(u"x"_s, nlohmann::ordered_json::object()));
    EXPECT_NE(c.renderState().get(), first.get());
}

}  // namespace
}  // namespace tarvo
