/*
 * Runs a real ConnectController against the fake server, the in-memory store and a temporary
 * folder that the fixture provides, and checks what each sign-in leaves behind. A test first
 * prepares the server or the saved login, then builds the controller, fills the form through its
 * setters and awaits the returned task. Success is read from account, which the fixture fills from
 * the signedIn signal. Failure is read from the error key in the controller's state, together with
 * an empty account and store. The last test needs no fixture, because it maps exceptions to
 * message keys directly.
 */
#include "tarvo_messenger/connect/connect_controller.h"

#include <gtest/gtest.h>
#include <QCoroTask>
#include <QDateTime>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/session/session_store.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_safety.h"
#include "tests/tarvo_messenger/connect/connect_fixture.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

const std::string kLogin = "/api/v1/auth/login";
const std::string kRegister = "/api/v1/auth/register";
const std::string kMe = "/api/v1/me";
// Holds 21 code points and 21 UTF-8 bytes, so the length checks on registration accept it. A test
// that uses it fails for its own reason and not because of the password.
const QString kGoodPassword = u"correct horse battery"_s;

class ConnectControllerTest : public ConnectFixture {
protected:
    // Leaves the mode alone and relies on a new controller starting in Login.
    void fillLogin(ConnectController& controller, const QString& user, const QString& password) {
        controller.setIdentifier(user);
        controller.setPassword(password);
    }
    void fillRegistration(ConnectController& controller, const QString& user, const QString& password) {
        // The mode has to be chosen before the password is set, because switching modes drops a
        // password that is already there. In the opposite order the registration would compare an
        // empty password with the confirmation and end in s027.
        controller.chooseMode(ConnectMode::Register);
        controller.setIdentifier(user);
        controller.setPassword(password);
        controller.setConfirmation(password);
    }
    // The form is usable again, shows key, and nothing was stored.
    void expectRefused(const ConnectController& controller, const std::optional<QString>& key) {
        EXPECT_EQ(controller.state().error, key);
        EXPECT_FALSE(controller.state().busy);
        EXPECT_FALSE(account);
        EXPECT_FALSE(savedLogin());
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
};

TEST_F(ConnectControllerTest, LogInHandsOverALoadedAccountAndRemembersIt) {
    server.withLock([&] { server.accounts().addUser("alice", toStd(kGoodPassword)); });
    auto controller = makeController();
    fillLogin(*controller, u"alice"_s, kGoodPassword);
    // secretsCleared is a counter, so the test keeps its value after the form is filled and later
    // asks only for a larger one. How many times the secrets are cleared during a sign-in is left
    // open.
    const int cleared = controller->state().secretsCleared;

    await(controller->connect());

    ASSERT_TRUE(account);
    EXPECT_EQ(account->session.user, u"alice"_s);
    EXPECT_EQ(account->session.server, server.origin());
    EXPECT_TRUE(account->session.expiresAt.has_value());
    EXPECT_TRUE(account->client->isLoaded());
    EXPECT_TRUE(account->transport->metadataOnly());
    EXPECT_EQ(account->transport->token(), account->session.token);
    EXPECT_EQ(savedLogin(), account->session);
    EXPECT_EQ(store.values().value(kServerKey), server.origin());
    // The screen is replaced: it stays busy, and the secrets are gone.
    EXPECT_TRUE(controller->state().busy);
    EXPECT_GT(controller->state().secretsCleared, cleared);
    EXPECT_EQ(controller->state().identifier, u"alice"_s);
    // Log-in sends no registration kind.
    const auto body = nlohmann::ordered_json::parse(server.requestsTo(kLogin).at(0).body);
    EXPECT_FALSE(body.contains("login_kind"));
}

TEST_F(ConnectControllerTest, WithoutRememberAFreshSignInRemovesTheSavedLogin) {
    server.withLock([&] { server.accounts().addUser("alice", toStd(kGoodPassword)); });
    // makeController() without autoRestore does not restore this login, so it is still in the
    // store when connect() runs. The fresh sign-in therefore has something to remove, and an empty
    // store afterwards proves the removal.
    saveLogin(SavedSession{server.origin(), u"old"_s, u"old-token"_s, std::nullopt});
    auto controller = makeController();
    controller->setRemember(false);
    fillLogin(*controller, u"alice"_s, kGoodPassword);

    await(controller->connect());

    ASSERT_TRUE(account);
    EXPECT_FALSE(savedLogin());
}

TEST_F(ConnectControllerTest, RegistrationAsksConsentFirstAndPostsItWithTheNewToken) {
    server.withLock([&] { server.safety().requireTerms("2025-01"); });
    auto controller = makeController();
    fillRegistration(*controller, u"bob"_s, kGoodPassword);

    await(controller->connect());

    ASSERT_TRUE(account);
    ASSERT_EQ(prompts.consentsAsked.size(), 1u);  // the policy check after it finds it accepted
    EXPECT_EQ(prompts.consentsAsked[0], std::make_pair(u"2025-01"_s, true));
    server.withLock([&] {
        // The server's consent list is read under its lock, as is done when its accounts and terms
        // are set up. The entry names bob, which shows that the consent was posted for the new
        // user, although the question came before that user existed.
        ASSERT_EQ(server.safety().consents().size(), 1u);
        EXPECT_EQ(server.safety().consents()[0], std::make_pair(std::string("bob"), std::string("2025-01")));
    });
    const auto requests = server.requests();
    // Gives the index of the first request to a path, or requests.size() if there was none. A
    // missing register request would therefore get the largest possible index and fail the
    // comparison with the consent request. A missing consent is caught by the check of the
    // server's list above.
    const auto position = [&](const std::string& path) {
        return std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; }) -
               requests.begin();
    };
    EXPECT_LT(position("/api/v1/safety/options"), position(kRegister));
    EXPECT_LT(position(kRegister), position("/api/v1/safety/consent"));
    const auto body = nlohmann::ordered_json::parse(server.requestsTo(kRegister).at(0).body);
    EXPECT_EQ(body.at("login_kind"), "username");
}

TEST_F(ConnectControllerTest, DeclinedConsentRegistersNothingAndReturnsToTheForm) {
    server.withLock([&] { server.safety().requireTerms("2025-01"); });
    prompts.consentAnswer = false;
    auto controller = makeController();
    fillRegistration(*controller, u"bob"_s, kGoodPassword);

    await(controller->connect());

    EXPECT_EQ(countRequests(kRegister), 0u);
    // Declining is a choice and not a failure, so the form comes back without any error key.
    expectRefused(*controller, std::nullopt);
}

TEST_F(ConnectControllerTest, SignInDeclinedAtThePolicyCheckStoresNothing) {
    server.withLock([&] {
        server.accounts().addUser("alice", toStd(kGoodPassword));
        server.safety().requireTerms("2025-02");
    });
    prompts.consentAnswer = false;
    auto controller = makeController();
    fillLogin(*controller, u"alice"_s, kGoodPassword);

    await(controller->connect());

    // For a log-in the terms are asked with the registration flag false. Since alice already
    // exists, declining cannot prevent an account on the server. It only keeps the sign-in from
    // being handed over or remembered.
    EXPECT_EQ(prompts.consentsAsked, (std::vector<std::pair<QString, bool>>{{u"2025-02"_s, false}}));
    EXPECT_FALSE(account);
    EXPECT_FALSE(savedLogin());
    EXPECT_FALSE(controller->state().busy);
    EXPECT_FALSE(controller->state().error);
}

TEST_F(ConnectControllerTest, ScreenClosedWhileConsentIsOpenStopsTheRegistration) {
    server.withLock([&] { server.safety().requireTerms("2025-01"); });
    auto controller = makeController();
    fillRegistration(*controller, u"bob"_s, kGoodPassword);
    // Destroys the controller from inside the fake prompt while its own connect() is suspended
    // there. The prompt then still returns true, so the coroutine has to notice after resuming
    // that its controller is gone, and must not touch it or go on to register.
    prompts.duringConsent = [&] { controller.reset(); };  // the dialog still answers yes

    auto attempt = controller->connect();
    await(std::move(attempt));

    EXPECT_EQ(countRequests(kRegister), 0u);
    EXPECT_FALSE(account);
    EXPECT_FALSE(savedLogin());
}

TEST_F(ConnectControllerTest, ScreenClosedWhileTheAccountIsCheckedSavesNothing) {
    const std::string token = server.addSignedInUser("alice");
    FakeResponse slow = FakeResponse::json({{"kind", "user"}, {"id", "alice"}});
    // The head arrives after 300 ms, well within the fixture's head timeout of 2 s. The request
    // would therefore succeed, and only the closing at 50 ms can be the reason that nothing is
    // saved.
    slow.delayBeforeHead = 300ms;
    server.script("GET", kMe, slow);
    auto controller = makeController();
    controller->chooseMode(ConnectMode::Token);
    controller->setToken(fromStd(token));

    auto attempt = controller->connect();
    // The timer fires while await() below runs the event loop, when the request is already on its
    // way. The task is held separately from the controller, so it can still be awaited after the
    // controller has been destroyed.
    QTimer::singleShot(50ms, [&] { controller.reset(); });
    await(std::move(attempt));

    EXPECT_FALSE(account);
    EXPECT_FALSE(savedLogin());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(ConnectControllerTest, TokenIsTrimmedAndNeverSavedWhenTheServerRefusesIt) {
    const std::string token = server.addSignedInUser("carol");
    auto controller = makeController();
    controller->chooseMode(ConnectMode::Token);
    controller->setToken(u"  "_s + fromStd(token) + u"\t"_s);

    await(controller->connect());

    ASSERT_TRUE(account);
    EXPECT_EQ(account->session.token, fromStd(token));
    // The header is compared exactly, so a blank or tab left around the token would show here. The
    // session check above covers the same trimming on the value that is handed over.
    EXPECT_EQ(server.requestsTo(kMe).at(0).header("Authorization"), "Bearer " + token);
}

TEST_F(ConnectControllerTest, RestoreSignsInWithTheSavedLoginWithoutSavingAgain) {
    const std::string token = server.addSignedInUser("alice");
    const SavedSession saved{server.origin(), u"alice"_s, fromStd(token), std::nullopt};
    saveLogin(saved);
    auto controller = makeController(true);
    // With autoRestore the fixture does not call initializeServer(), which lets the test see the
    // restoring state before any work has run. The test has to make that call itself.
    EXPECT_TRUE(controller->state().restoring);

    await(controller->initializeServer());

    ASSERT_TRUE(account);
    EXPECT_EQ(account->session, saved);
    EXPECT_EQ(countRequests(kLogin), 0u);
    EXPECT_EQ(savedLogin(), saved);
}

TEST_F(ConnectControllerTest, ExpiredSavedLoginIsClearedWithoutARequest) {
    // An expiry of 1000 lies far in the past, so the login can be judged locally. The server would
    // not know the token "tok" either, but the empty request list and the key s015, instead of
    // s028 for a refusal, show that it was not asked.
    saveLogin(SavedSession{server.origin(), u"alice"_s, u"tok"_s, 1000});
    auto controller = makeController(true);

    await(controller->initializeServer());

    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(savedLogin());
    EXPECT_FALSE(controller->state().restoring);
    EXPECT_EQ(controller->state().error, u"s015"_s);
    EXPECT_EQ(controller->state().identifier, u"alice"_s);
}

TEST_F(ConnectControllerTest, RefusedOrForeignSavedLoginIsClearedAndEndsInS028) {
    const std::string carolToken = server.addSignedInUser("carol");
    struct Case {
        const char* name;
        QString user;
        QString token;
    };
    // The first token is unknown to the server. The second is valid but belongs to carol while the
    // saved login names alice, so a successful answer is not enough: the user in it must match the
    // saved one.
    const Case cases[] = {
        {"unknown token", u"alice"_s, u"revoked"_s},
        {"token of another user", u"alice"_s, fromStd(carolToken)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // account belongs to the fixture and outlives each controller, so it is emptied to keep
        // one case from influencing the next.
        account.reset();
        saveLogin(SavedSession{server.origin(), c.user, c.token, std::nullopt});
        auto controller = makeController(true);
        await(controller->initializeServer());
        EXPECT_FALSE(account);
        EXPECT_FALSE(savedLogin());
        EXPECT_FALSE(controller->state().restoring);
        EXPECT_FALSE(controller->state().busy);
        EXPECT_EQ(controller->state().error, u"s028"_s);
    }
}

TEST_F(ConnectControllerTest, RefusedSavedLoginKeepsALoginSavedMeanwhile) {
    // The refusal concerns the token "revoked", while the store holds "newer" by the time the
    // answer arrives. Clearing must therefore depend on the stored login still being the one that
    // was tried. An unconditional removal would sign the user out of a login saved in the
    // meantime.
    saveLogin(SavedSession{server.origin(), u"alice"_s, u"revoked"_s, std::nullopt});
    FakeResponse slow = FakeResponse::error(401, "unauthorized");
    slow.delayBeforeHead = 300ms;
    server.script("GET", kMe, slow);
    const SavedSession newer{server.origin(), u"alice"_s, u"newer"_s, std::nullopt};
    auto controller = makeController(true);

    auto restoring = controller->initializeServer();
    // At 100 ms the old login has been read and its request is waiting for the answer due at 300
    // ms, so the new login is written between the two.
    await(sleepFor(100ms));
    saveLogin(newer);
    await(std::move(restoring));

    EXPECT_EQ(controller->state().error, u"s028"_s);
    EXPECT_EQ(savedLogin(), newer);
}

TEST_F(ConnectControllerTest, SavedLoginThatFailsOtherwiseStaysInTheRestoringView) {
    const std::string token = server.addSignedInUser("alice");
    saveLogin(SavedSession{server.origin(), u"alice"_s, fromStd(token), std::nullopt});
    // The scripted 500 answers one request. The retry further down gets the fake server's normal
    // answer and succeeds with the same token.
    server.script("GET", kMe, FakeResponse::error(500, "boom"));
    auto controller = makeController(true);

    await(controller->initializeServer());

    EXPECT_TRUE(controller->state().restoring);
    EXPECT_FALSE(controller->state().busy);
    EXPECT_EQ(controller->state().error, u"s026"_s);
    // A server error says nothing about whether the token is valid, so the login must survive it.
    // Otherwise the retry would have nothing to sign in with.
    ASSERT_TRUE(savedLogin());

    await(controller->restore());  // retry
    EXPECT_TRUE(account);
}

TEST_F(ConnectControllerTest, RegistrationByEmailWaitsForVerification) {
    server.withLock([&] { server.accounts().offerContactKinds(true, false); });
    auto controller = makeController();
    controller->chooseMode(ConnectMode::Register);
    // The kinds on offer come from the server. Until they are loaded, choosing email could be
    // ignored just as phone is below.
    await(controller->loadAccountOptions());
    EXPECT_TRUE(controller->state().offersEmail);
    EXPECT_FALSE(controller->state().offersPhone);
    controller->chooseLoginKind(u"phone"_s);  // not offered: ignored
    EXPECT_EQ(controller->state().loginKind, u"username"_s);
    controller->chooseLoginKind(u"email"_s);
    controller->setIdentifier(u"ann@example.org"_s);
    const int cleared = controller->state().secretsCleared;

    await(controller->connect());

    const ConnectState& state = controller->state();
    EXPECT_EQ(state.error, u"account_verification_pending"_s);
    EXPECT_EQ(state.mode, ConnectMode::Login);
    EXPECT_EQ(state.pendingVerification, u"ann@example.org"_s);
    EXPECT_GT(state.secretsCleared, cleared);
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(account);
    EXPECT_FALSE(savedLogin());
    const auto body = nlohmann::ordered_json::parse(server.requestsTo(kRegister).at(0).body);
    EXPECT_EQ(body.at("login_kind"), "email");
    // No password is entered for a registration by email, yet the field is still sent, as an empty
    // string.
    EXPECT_EQ(body.at("password"), "");

    // Both links use the identifier that is waiting for verification, and differ only in their
    // purpose.
    controller->requestAccountLink(u"verify"_s);
    controller->requestAccountLink(u"reset"_s);
    EXPECT_EQ(prompts.linkRequests, (std::vector<std::pair<QString, QString>>{{u"ann@example.org"_s, u"verify"_s},
                                                                              {u"ann@example.org"_s, u"reset"_s}}));
}

TEST_F(ConnectControllerTest, BadInputEndsInTheMessageWithTheFormUsable) {
    server.withLock([&] { server.accounts().addUser("alice", toStd(kGoodPassword)); });
    // Ten letters and one emoji make 11 code points but 12 UTF-16 units, because the emoji is a
    // surrogate pair. Counting with QString::size() would give 12 and let this password through,
    // as twelve code points are accepted in PasswordLimitsCountCodePointsAndBytes.
    const QString elevenCodePoints = u"abcdefghij\U0001F600"_s;
    // Only 25 code points but 73 UTF-8 bytes, so it is the byte limit that refuses it.
    const QString bytes73 = QString(24, QChar(0x20AC)) + u"x"_s;  // 24 x 3 bytes + 1
    FakeResponse stalled = FakeResponse::json({{"token", "t"}, {"expires_at", 1}});
    // The body stops after 5 bytes for 3 s, longer than the 500 ms the fixture allows between
    // pieces. The attempt must give up on that timeout instead of waiting for the rest.
    stalled.stallAfterBytes = 5;
    stalled.stallFor = 3s;
    struct Case {
        const char* name;
        ConnectMode mode;
        QString server;
        QString password;
        QString confirmation;
        std::optional<FakeResponse> loginAnswer;
        QString expected;
    };
    // Empty fields keep the controller's defaults. The passwords "a" and "b" are also too short,
    // so s027 for them shows that the comparison comes before the length check. For s268 the
    // address alone is at fault, since user and password would be accepted.
    const Case cases[] = {
        {"plain http", ConnectMode::Login, u"http://127.0.0.1"_s, kGoodPassword, {}, {}, u"s268"_s},
        {"path", ConnectMode::Login, server.origin() + u"/chat"_s, kGoodPassword, {}, {}, u"s268"_s},
        {"query", ConnectMode::Login, server.origin() + u"/?x=1"_s, kGoodPassword, {}, {}, u"s268"_s},
        {"11 code points", ConnectMode::Register, {}, elevenCodePoints, elevenCodePoints, {}, u"s021"_s},
        {"73 bytes", ConnectMode::Register, {}, bytes73, bytes73, {}, u"s021"_s},
        {"passwords differ", ConnectMode::Register, {}, u"a"_s, u"b"_s, {}, u"s027"_s},
        {"wrong password", ConnectMode::Login, {}, u"wrong"_s, {}, {}, u"s022"_s},
        {"server error", ConnectMode::Login, {}, kGoodPassword, {}, FakeResponse::error(500, "internal"), u"s026"_s},
        {"malformed JSON", ConnectMode::Login, {}, kGoodPassword, {}, FakeResponse::raw(200, "{\"token\":"), u"s026"_s},
        {"redirect",
         ConnectMode::Login,
         {},
         kGoodPassword,
         {},
         FakeResponse::redirect("https://127.0.0.1:1/x"),
         u"s026"_s},
        {"stalled body", ConnectMode::Login, {}, kGoodPassword, {}, stalled, u"s026"_s},
        {"too many attempts",
         ConnectMode::Login,
         {},
         kGoodPassword,
         {},
         FakeResponse::error(429, "too_many_attempts"),
         u"s023"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is scripted just before the attempt that uses it, so each case consumes its
        // own and leaves none for the next.
        if (c.loginAnswer) server.script("POST", kLogin, *c.loginAnswer);
        auto controller = makeController();
        controller->chooseMode(c.mode);
        if (!c.server.isEmpty()) controller->setServer(c.server);
        controller->setIdentifier(c.mode == ConnectMode::Register ? u"newcomer"_s : u"alice"_s);
        controller->setPassword(c.password);
        controller->setConfirmation(c.confirmation);
        await(controller->connect());
        expectRefused(*controller, c.expected);
        // What was typed stays after a failure.
        EXPECT_EQ(controller->state().identifier, c.mode == ConnectMode::Register ? u"newcomer"_s : u"alice"_s);
    }
    // The length and comparison checks run before anything is posted, so none of the Register
    // cases reached the server's register path.
    EXPECT_EQ(countRequests(kRegister), 0u);
}

TEST_F(ConnectControllerTest, PasswordLimitsCountCodePointsAndBytes) {
    // 12 code points, 36 UTF-8 bytes: passes the check and registers.
    const QString multiByte = QString(12, QChar(0x20AC));
    auto controller = makeController();
    fillRegistration(*controller, u"dora"_s, multiByte);
    await(controller->connect());
    EXPECT_TRUE(account);
}

TEST_F(ConnectControllerTest, TokenWithBlanksOrANonUserAccountIsRefused) {
    const std::string token = server.addSignedInUser("bot1");
    FakeResponse botAnswer = FakeResponse::json({{"kind", "bot"}, {"id", "bot1"}});
    struct Case {
        const char* name;
        QString token;
        bool botAccount;
        std::size_t meRequests;
    };
    // Blanks around a token are trimmed, but those inside it refuse it before a request is made. A
    // line break could otherwise start a second header line. The token of blanks only becomes
    // empty, which passes the local check and is left to the server to refuse.
    const Case cases[] = {
        {"blank inside", u"abc def"_s, false, 0},
        {"line break inside", u"abc\r\nX-Other: 1"_s, false, 0},
        {"empty reaches the server", u"   "_s, false, 1},
        {"bot account", fromStd(token), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps its requests across cases, so without this the count for one case would
        // include those before it.
        server.clearRequests();
        if (c.botAccount) server.script("GET", kMe, botAnswer);
        auto controller = makeController();
        controller->chooseMode(ConnectMode::Token);
        controller->setToken(c.token);
        await(controller->connect());
        expectRefused(*controller, u"s026"_s);
        EXPECT_EQ(countRequests(kMe), c.meRequests);
    }
}

TEST_F(ConnectControllerTest, EnterSubmitsOnlyFromTheFieldsTheFormAllows) {
    struct Case {
        ConnectMode mode;
        ConnectField field;
        bool submits;
    };
    const Case cases[] = {
        {ConnectMode::Login, ConnectField::Password, true},
        {ConnectMode::Login, ConnectField::Identifier, false},
        {ConnectMode::Login, ConnectField::Server, false},
        {ConnectMode::Register, ConnectField::Password, false},
        {ConnectMode::Register, ConnectField::Confirmation, true},
        {ConnectMode::Token, ConnectField::Token, true},
        {ConnectMode::Token, ConnectField::Server, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode) * 10 + static_cast<int>(c.field));
        auto controller = makeController();
        controller->chooseMode(c.mode);
        // An address that fails at once shows whether a sign-in started.
        controller->setServer(u"http://bad"_s);
        // Both fields get the same valid password, so in Register mode a mismatch or a length
        // error cannot take the place of s268.
        controller->setPassword(kGoodPassword);
        controller->setConfirmation(kGoodPassword);
        controller->submitFrom(c.field);
        // Gives a sign-in that was started by mistake time to set its error. Without the wait, the
        // cases that must not submit could pass too early.
        await(sleepFor(20ms));
        EXPECT_EQ(controller->state().error == u"s268"_s, c.submits);
    }
}

TEST_F(ConnectControllerTest, SwitchingModeClearsSecretsButKeepsIdentifierAndServer) {
    auto controller = makeController();
    controller->setServer(u"https://chat.example.org"_s);
    controller->setIdentifier(u"alice"_s);
    controller->setPassword(u"secret"_s);
    const int cleared = controller->state().secretsCleared;
    controller->chooseMode(ConnectMode::Register);
    EXPECT_GT(controller->state().secretsCleared, cleared);
    EXPECT_EQ(controller->state().identifier, u"alice"_s);
    EXPECT_EQ(controller->state().server, u"https://chat.example.org"_s);
    // The password was dropped: the registration check sees an empty one.
    controller->setConfirmation(u"secret"_s);
    await(controller->connect());
    // s027 tells the two outcomes apart. Had the password survived the switch, it would equal the
    // confirmation and fail as too short with s021.
    EXPECT_EQ(controller->state().error, u"s027"_s);
}

TEST_F(ConnectControllerTest, NoticeAndSavedServerShowAtStart) {
    // The address must be stored before makeController(), which awaits initializeServer() and with
    // it the reading of this key. The trailing slash is dropped when the address is shown.
    await(store.write(kServerKey, u"https://chat.example.org/"_s));
    auto controller = makeController(false, u"s028"_s);
    EXPECT_EQ(controller->state().error, u"s028"_s);
    EXPECT_EQ(controller->state().server, u"https://chat.example.org"_s);
    EXPECT_FALSE(controller->state().busy);
    EXPECT_FALSE(controller->state().restoring);
}

TEST(ConnectErrorKeyTest, MapsFailuresInOrder) {
    struct Case {
        std::exception_ptr failure;
        bool usernameRegistration;
        QString expected;
    };
    const auto api = [](const char* code) {
        // Every API failure carries status 400, so the expected keys can only come from the code.
        // The same invalid_username gives s020 for a registration by username and
        // account_contact_invalid otherwise.
        return std::make_exception_ptr(ApiException(400, QString::fromLatin1(code)));
    };
    const Case cases[] = {
        {std::make_exception_ptr(SessionSaveException()), false, u"s017"_s},
        {api("username_taken"), false, u"s019"_s},
        {api("invalid_username"), true, u"s020"_s},
        {api("invalid_username"), false, u"account_contact_invalid"_s},
        {api("contact_registration_unavailable"), false, u"account_channel_unavailable"_s},
        {api("invalid_password"), false, u"s021"_s},
        {api("invalid_credentials"), false, u"s022"_s},
        {api("too_many_attempts"), false, u"s023"_s},
        {api("registration_disabled"), false, u"s024"_s},
        {api("auth_unavailable"), false, u"s025"_s},
        {api("something_else"), false, u"s026"_s},
        {std::make_exception_ptr(NetworkError("down")), false, u"s026"_s},
        {std::make_exception_ptr(FormatError("Invalid JSON")), false, u"s026"_s},
    };
    for (const Case& c : cases) EXPECT_EQ(connectErrorKey(c.failure, c.usernameRegistration), c.expected);
}

}  // namespace
}  // namespace tarvo::test
