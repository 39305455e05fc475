/*
 * Builds controllers wired to the fake server and in-memory store, and records what they ask and
 * deliver. makeController() connects signedIn before any work starts, so the handed-over account
 * lands in the fixture, and unless autoRestore is set it also finishes reading the server address.
 * The prompts answer from preset fields instead of opening dialogs.
 */
#include "tests/tarvo_messenger/connect/connect_fixture.h"

#include <QCoroTask>

#include "tarvo_messenger/session/session_store.h"
#include "tests/support/async.h"

namespace tarvo::test {

using namespace std::chrono_literals;

QCoro::Task<bool> FakeConnectPrompts::askSafetyConsent(std::shared_ptr<ApiTransport>, QString version,
                                                       bool registration) {
    consentsAsked.emplace_back(version, registration);
    if (duringConsent) {
        // Suspends first, so that duringConsent runs from the event loop and may destroy the
        // controller that is awaiting this answer.
        co_await sleepFor(10ms);
        duringConsent();
    }
    co_return consentAnswer;
}

QCoro::Task<void> FakeConnectPrompts::showAccountLinkRequest(std::shared_ptr<ApiTransport>, QString identifier,
                                                             QString purpose) {
    linkRequests.emplace_back(identifier, purpose);
    co_return;
}

ConnectEnvironment ConnectFixture::environment() {
    ConnectEnvironment env;
    env.secureStore = &store;
    env.supportFolder = folder.path();
    env.defaultServer = server.origin();
    env.limits.headTimeout = 2s;
    // Kept short so that a stalled body fails quickly in the tests.
    env.limits.pieceTimeout = 500ms;
    return env;
}

std::unique_ptr<ConnectController> ConnectFixture::makeController(bool autoRestore, std::optional<QString> notice) {
    auto controller = std::make_unique<ConnectController>(environment(), autoRestore, std::move(notice), prompts);
    QObject::connect(controller.get(), &ConnectController::signedIn,
                     [this](std::shared_ptr<SignedInAccount> signedIn) { account = std::move(signedIn); });
    if (!autoRestore) await(controller->initializeServer());
    return controller;
}

void ConnectFixture::saveLogin(const SavedSession& session) {
    await(defaultSessionStore(store)->save(session));
}

std::optional<SavedSession> ConnectFixture::savedLogin() const {
    // Reads the raw store value, so it sees only what was really written.
    const auto it = store.values().find(kLoginKey);
    if (it == store.values().end()) return std::nullopt;
    return SavedSession::decode(*it);
}

}  // namespace tarvo::test
