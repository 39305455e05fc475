/*
 * Fakes and set-up for driving two call controllers against one fake server without real audio or
 * a desktop. A CallSide wires a controller to a media engine, a ring log, a toast host and a
 * hand-moved clock, and the fakes write what the controller does into plain fields that tests
 * read. CallFixture builds one side per account, then reads the server's recorded requests to tell
 * which side sent which call action.
 */
#include "tests/tarvo_messenger/calls/call_fixture.h"

#include <QCoroTask>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/calls/call_keys.h"
#include "tests/support/async.h"
#include "tests/support/fake_chats.h"

namespace tarvo::test {

using nlohmann::ordered_json;

// Sets describing before it suspends, so a test can see that the call is parked here before it
// calls release(). The noCandidates check comes after the wait, so a held description can still
// fail once it is let go.
QCoro::Task<QString> FakeMediaSession::description(SdpType) {
    if (hold) {
        describing = true;
        co_await hold->wait();
    }
    if (noCandidates) throw StateError("No ICE candidates");
    co_return kCallSdp;
}

QCoro::Task<void> FakeMediaSession::setRemoteDescription(SdpType type, QString sdp) {
    remote.emplace_back(type, sdp);
    co_return;
}

// A failed open throws before anything is counted, leaving opened and last as they were. The
// session's closes points at this engine's closed counter, so the engine must outlive its
// sessions; last is a plain pointer and dangles once the caller drops the session.
QCoro::Task<std::unique_ptr<MediaSession>> FakeMediaEngine::open(IceConfig) {
    if (failOpen) throw StateError(audioDeviceText(AudioDevice::Microphone));
    auto session = std::make_unique<FakeMediaSession>();
    session->noCandidates = noCandidates;
    if (holdDescriptions) session->hold.emplace();
    session->closes = &closed;
    last = session.get();
    ++opened;
    co_return session;
}

QCoro::Task<void> CallToastHost::minimize() {
    co_return;
}
QCoro::Task<void> CallToastHost::quit() {
    co_return;
}
QCoro::Task<void> CallToastHost::openAgentStore() {
    co_return;
}
QCoro::Task<TextMap> CallToastHost::clientContext() {
    co_return TextMap{};
}
QCoro::Task<ordered_json> CallToastHost::notificationState() {
    co_return ordered_json::object();
}
QCoro::Task<ordered_json> CallToastHost::enableNotifications() {
    co_return ordered_json::object();
}
QCoro::Task<void> CallToastHost::disableNotifications() {
    co_return;
}
QCoro::Task<ordered_json> CallToastHost::activateNotifications(QString, std::function<void(bool)>) {
    co_return ordered_json::object();
}
QCoro::Task<void> CallToastHost::showNotification(QString, TextMap) {
    co_return;
}
QCoro::Task<void> CallToastHost::incomingCall(QString peerUserId) {
    toasts << peerUserId;
    co_return;
}
QCoro::Task<void> CallToastHost::dismissCall() {
    ++dismissals;
    co_return;
}
QCoro::Task<std::optional<ClipboardFile>> CallToastHost::clipboardFile() {
    co_return std::nullopt;
}
QCoro::Task<void> CallToastHost::openAttachment(QByteArray, QString) {
    co_return;
}

namespace {

// Wraps a plain callback as a task; an empty function is allowed and does nothing.
QCoro::Task<void> runNow(std::function<void()> work) {
    if (work) work();
    co_return;
}

}  // namespace

CallSide::CallSide(DhAccount& account, MediaEngine* engine) : account(account) {
    CallController::Services services;
    services.media = engine ? engine : &media;
    // The factory captures this shared pointer, so every player it makes writes to the same log
    // and keeps it alive.
    std::shared_ptr<FakeRingPlayer::Log> log = rings;
    services.ringPlayers = [log]() -> std::unique_ptr<RingPlayer> { return std::make_unique<FakeRingPlayer>(log); };
    services.host = &host;
    // fetchChats is read at each call, so a test may set it after construction; chatFetches goes
    // up even when it is empty.
    services.learnChats = [this] {
        ++chatFetches;
        return runNow(fetchChats);
    };
    calls = std::make_unique<CallController>(*account.transport, *account.dh, std::move(services));
    calls->setClock([this] { return clock; });
    QObject::connect(calls.get(), &CallController::changed, [this] { ++notifications; });
}

CallSide::~CallSide() = default;

void CallSide::poll() {
    await(calls->poll());
}

// Reads the controller's current call afresh, so an ended call gives an empty string, not its last
// state.
QString CallSide::state() const {
    const ordered_json* call = calls->call();
    if (!call) return {};
    return fromStd(call->at(call_keys::kState).get<std::string>());
}

CallFixture::CallFixture() {
    pairUp(true);
    const ordered_json cloud{{"id", kCallCloudChat.toStdString()},
                             {"type", "direct"},
                             {"mode", "cloud"},
                             {"creator_id", "alice"},
                             {"peer_id", "bob"}};
    alice.setChatRecord(kCallCloudChat, cloud);
    bob.setChatRecord(kCallCloudChat, cloud);
    // The server needs the chat as well as both accounts' records, under the same id.
    server.withLock([this] { server.chats().addDirect(kCallCloudChat.toStdString(), "alice", "bob", "cloud"); });
    aliceSide = std::make_unique<CallSide>(alice);
    bobSide = std::make_unique<CallSide>(bob);
}

std::vector<std::pair<std::string, ordered_json>> CallFixture::callPosts(const CallSide& side) const {
    std::vector<std::pair<std::string, ordered_json>> posts;
    const std::string prefix = call_keys::kActionPrefix;
    for (const RecordedRequest& request : server.requests()) {
        // rfind from position 0 matches only at the start of the path. What follows the prefix is
        // the action name, so prefix + "start" yields "start".
        if (request.method != "POST" || request.path.rfind(prefix, 0) != 0) continue;
        const ordered_json body = ordered_json::parse(request.body);
        // Both sides post to the one server, so the device in the body tells them apart.
        if (body.value("device", std::string()) != side.calls->callDevice().toStdString()) continue;
        posts.emplace_back(request.path.substr(prefix.size()), body);
    }
    return posts;
}

std::vector<std::string> CallFixture::actions(const CallSide& side) const {
    std::vector<std::string> names;
    for (const auto& [name, body] : callPosts(side)) names.push_back(name);
    return names;
}

ordered_json CallFixture::serverCall(const QString& id) {
    ordered_json record;
    // The record is copied while the lock is held, so the caller can inspect it afterwards without
    // locking.
    server.withLock([&] { record = callsServer->call(id.toStdString()); });
    return record;
}

}  // namespace tarvo::test
