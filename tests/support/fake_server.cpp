#include "tests/support/fake_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_attachments.h"
#include "tests/support/fake_bots.h"
#include "tests/support/fake_calls.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_community_bots.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_history_service.h"
#include "tests/support/fake_incoming_results.h"
#include "tests/support/fake_keys.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_otp_service.h"
#include "tests/support/fake_outgoing_preparation.h"
#include "tests/support/fake_safety.h"
#include "tests/support/fake_version.h"
#include "tests/support/test_tls.h"

namespace tarvo::test {

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed since std::tolower is undefined for negative char values.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Routes and scripts share this key, for example "GET /api/v1/version", so a script replaces
// exactly the route of the same method and path.
std::string routeKey(const std::string& method, const std::string& path) {
    return method + ' ' + path;
}

// One queued answer and how many more requests it serves. script() lets in only positive counts
// and kForever, and handle() relies on that when it counts down.
struct Script {
    FakeResponse response;
    int remaining;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

// Unlike header names, parameter names are compared exactly. A parameter that is present without a
// value gives an empty string, not nullopt.
std::optional<std::string> RecordedRequest::query(const std::string& name) const {
    for (const auto& [key, value] : queryItems) {
        if (key == name) return value;
    }
    return std::nullopt;
}

nlohmann::ordered_json FakeRequest::jsonBody() const {
    // The last argument turns parse exceptions off, so bad JSON comes back as a discarded value.
    // Arrays and plain values are refused in the same way, and handle() turns the throw into a 400
    // response.
    auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw FakeApiError{400, "invalid_json"};
    return parsed;
}

std::string FakeRequest::bearerToken() const {
    const auto value = header("Authorization");
    const std::string prefix = "Bearer ";
    // rfind with position 0 can match only at the start, so this tests for the prefix. The case
    // matters: "bearer abc" gives an empty token, just like a missing header.
    if (!value || value->rfind(prefix, 0) != 0) return {};
    return value->substr(prefix.size());
}

FakeResponse FakeResponse::json(const nlohmann::ordered_json& value, int status) {
    FakeResponse response;
    response.status = status;
    response.body = value.dump();
    return response;
}

FakeResponse FakeResponse::error(int status, const std::string& code) {
    return json(nlohmann::ordered_json{{"error", code}}, status);
}

// The body is an empty JSON object, which fits the default content type.
FakeResponse FakeResponse::redirect(const std::string& location, int status) {
    FakeResponse response = json(nlohmann::ordered_json::object(), status);
    response.headers.emplace_back("Location", location);
    return response;
}

FakeResponse FakeResponse::raw(int status, std::string body, std::string contentType) {
    FakeResponse response;
    response.status = status;
    response.body = std::move(body);
    response.contentType = std::move(contentType);
    return response;
}

// The state behind the server object. It lives on the heap, so the references that the request
// handler and the listening thread hold to it stay valid until the destructor has joined that
// thread.
struct FakeTarvoServer::Impl {
    // Must stay declared before server, whose initializer reads it; members are initialized in the
    // order of their declaration.
    const TestServerCredentials& credentials = testServerCredentials();
    httplib::SSLServer server{credentials.certificate, credentials.key};
    std::thread thread;
    // Set by the listening thread and read by the constructor's wait loop, hence atomic.
    std::atomic<bool> listenEnded = false;
    int port = 0;

    // Guards the routes, scripts, log, listener and the world's state. It is not recursive: code
    // that runs under it, such as route handlers, the change listener and withLock() actions, must
    // not call a member of the server that locks it again.
    mutable std::mutex stateMutex;
    std::map<std::string, RouteHandler> routes;
    std::map<std::string, std::deque<Script>> scripts;
    std::vector<RecordedRequest> recorded;
    bool recording = true;
    std::function<void()> changeListener;
    FakeChats chats;
    std::vector<std::unique_ptr<FakeEndpointGroup>> groups;
    // This pointer and the ones below borrow from groups, which owns the objects. They are null
    // until the constructor has built the group, so a group can use only those built before it.
    FakeAccounts* accounts = nullptr;
    FakeKeys* keys = nullptr;
    FakeAttachments* attachments = nullptr;
    FakeSafety* safety = nullptr;
    FakeDirectoryService* directory = nullptr;
    FakeMessageService* messages = nullptr;
    FakeHistoryService* history = nullptr;
    FakeCalls* calls = nullptr;
    FakeBots* bots = nullptr;
    FakeCommunityBots* communityBots = nullptr;
    FakeDevices* devices = nullptr;
    FakeIncomingResults* incomingResults = nullptr;
    FakeOutgoingPreparation* outgoingPreparation = nullptr;
    FakeOtpService* otp = nullptr;
    FakeVersion* version = nullptr;

    // Scripted pauses wait here so that stopping never waits for them.
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;

    // Returns when the duration has passed or the server is stopping, at once if it already is.
    // The predicate keeps a spurious wake-up from cutting the pause short, and the mutex is free
    // during the wait, so several pauses can run side by side.
    void pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(stopMutex);
        stopSignal.wait_for(lock, duration, [this] { return stopping; });
    }

    static FakeRequest toRequest(const httplib::Request& request) {
        FakeRequest result;
        result.method = request.method;
        result.target = request.target;
        result.path = request.path;
        for (const auto& header : request.headers) result.headers.emplace_back(header.first, header.second);
        for (const auto& param : request.params) result.queryItems.emplace_back(param.first, param.second);
        result.body = request.body;
        return result;
    }

    // One lock covers the log, the handler and the listener, so requests change the world one at a
    // time. The request is recorded before it is handled and therefore shows up in the log even if
    // it ends in a 404. The listener also runs after scripted answers and errors, as long as the
    // method is not GET.
    FakeResponse answer(const FakeRequest& request) {
        std::lock_guard lock(stateMutex);
        if (recording) recorded.push_back(request);
        FakeResponse response = handle(request);
        if (request.method != "GET" && changeListener) changeListener();
        return response;
    }

    // Needs stateMutex held by the caller. Scripts are looked up before routes, so a path without
    // a route can be scripted too.
    FakeResponse handle(const FakeRequest& request) {
        const std::string key = routeKey(request.method, request.path);
        // A used-up queue stays in the map, hence the check for emptiness.
        if (auto it = scripts.find(key); it != scripts.end() && !it->second.empty()) {
            Script& script = it->second.front();
            // Copied before the pop below, which destroys the script that the reference points to.
            FakeResponse response = script.response;
            // With times 2, the first request lowers the count to 1 and the second to 0, which
            // removes the script; the third request gets the next script or the route. A kForever
            // script is never removed, so scripts queued behind it are not reached.
            if (script.remaining != kForever && --script.remaining == 0) it->second.pop_front();
            return response;
        }
        const auto route = routes.find(key);
        if (route == routes.end()) {
            // Loud, so that an endpoint the program calls and nobody serves shows at once.
            std::fprintf(stderr, "fake server: no route for %s %s\n", request.method.c_str(), request.path.c_str());
            return FakeResponse::error(404, "not_found");
        }
        // Only FakeApiError becomes an answer here; other exceptions pass on to httplib, and the
        // change listener is then skipped.
        try {
            return route->second(request);
        } catch (const FakeApiError& error) {
            return FakeResponse::error(error.status, error.code);
        }
    }

    // By the time a delay starts, the handler has already run. A client that gives up during
    // delayBeforeHead has still changed the world and is in the log.
    void serve(const httplib::Request& request, httplib::Response& out) {
        const FakeResponse response = answer(toRequest(request));
        if (response.delayBeforeHead.count() > 0) pause(response.delayBeforeHead);
        out.status = response.status;
        for (const auto& [name, value] : response.headers) out.set_header(name, value);
        // httplib calls the content provider after this function has returned and response is
        // gone, so the provider shares ownership of the bytes.
        auto body = std::make_shared<std::string>(response.body);
        // An empty body has no part-way point, so stallAfterBytes has no effect on it.
        if (body->empty()) {
            out.set_content(std::string(), response.contentType);
            return;
        }
        // A provider with a known length is never compressed, so the client
        // receives exactly these bytes, and it lets the body stall part-way.
        const std::size_t stallAt = response.stallAfterBytes.value_or(body->size());
        const auto stallFor = response.stallFor;
        out.set_content_provider(
            body->size(), response.contentType,
            [this, body, stallAt, stallFor](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // For a body of 10 bytes and a stall after 4, the call at offset 0 writes bytes 0
                // to 3; the next call comes at offset 4, pauses, and writes bytes 4 to 9. With a
                // stall after 0, the pause falls between the head and the first byte. Without a
                // stall, stallAt is the body size and the first call writes everything.
                if (offset == stallAt && stallAt < body->size()) pause(stallFor);
                const std::size_t end = offset < stallAt ? stallAt : body->size();
                return sink.write(body->data() + offset, end - offset);
            });
    }
};

// Registers the group's routes, then hands its ownership to groups; the returned pointer stays
// good because moving a unique_ptr does not move the object. Must run without stateMutex held,
// since route() takes it.
template <typename Group>
Group* FakeTarvoServer::build(std::unique_ptr<Group> group) {
    Group* built = group.get();
    group->registerRoutes(*this);
    m_impl->groups.push_back(std::move(group));
    return built;
}

// The throws written here all come before the thread starts. That matters because a constructor
// that throws gets no destructor call, and nothing would join the thread.
FakeTarvoServer::FakeTarvoServer(const FakeServerStart& start) : m_impl(std::make_unique<Impl>()) {
    Impl& impl = *m_impl;
    if (!impl.server.is_valid()) throw std::runtime_error("fake server: TLS context not valid");
    // Short keep-alive so that stopping does not wait for idle client sockets.
    impl.server.set_keep_alive_timeout(1);
    impl.server.set_tcp_nodelay(true);
    // SO_REUSEADDR alone, so that a restart binds again while old connections
    // linger; httplib's default adds SO_REUSEPORT, which would let a second
    // server share a port that is taken.
    impl.server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.serve(request, response);
    };
    // The patterns match every path, so httplib does no routing of its own and handle() alone
    // decides between script, route and 404.
    impl.server.Get(".*", handler);
    impl.server.Post(".*", handler);
    impl.server.Put(".*", handler);
    impl.server.Patch(".*", handler);
    impl.server.Delete(".*", handler);

    // Each group takes the ones it asks from the server, so they are built in that order.
    impl.accounts = build(std::make_unique<FakeAccounts>());
    impl.keys = build(std::make_unique<FakeKeys>(*impl.accounts));
    impl.attachments = build(std::make_unique<FakeAttachments>(*this));
    impl.safety = build(std::make_unique<FakeSafety>(*impl.accounts));
    impl.directory = build(std::make_unique<FakeDirectoryService>(*this));
    impl.messages = build(std::make_unique<FakeMessageService>(*this));
    impl.history = build(std::make_unique<FakeHistoryService>(*this));
    impl.calls = build(std::make_unique<FakeCalls>(*this));
    impl.bots = build(std::make_unique<FakeBots>(*this));
    impl.communityBots = build(std::make_unique<FakeCommunityBots>(*this));
    impl.devices = build(std::make_unique<FakeDevices>(*this));
    impl.incomingResults = build(std::make_unique<FakeIncomingResults>(*this));
    impl.outgoingPreparation = build(std::make_unique<FakeOutgoingPreparation>(*this));
    impl.otp = build(std::make_unique<FakeOtpService>(*this));
    impl.version = build(std::make_unique<FakeVersion>());
    // Before listening, so that no request sees the world half there.
    if (start.world) loadWorld(*start.world);

    // Binding here and not on the thread lets a failure reach the caller as an exception, and
    // port() is settled before the first request.
    const int port = start.port;
    if (port == 0) {
        impl.port = impl.server.bind_to_any_port("127.0.0.1");
        if (impl.port <= 0) throw std::runtime_error("fake server: cannot bind");
    } else {
        if (!impl.server.bind_to_port("127.0.0.1", port)) {
            throw std::runtime_error("fake server: cannot bind 127.0.0.1:" + std::to_string(port));
        }
        impl.port = port;
    }
    // The flag is set once listening returns for whatever reason, so the loop below also ends if
    // the server never gets to run.
    impl.thread = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.listenEnded = true;
    });
    // stop() does nothing until the listen loop runs; a server stopped before
    // that would block in accept() for ever.
    while (!impl.server.is_running() && !impl.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set under stopMutex so that a pause about to wait cannot miss the signal. Pauses are
// woken before the join, which would otherwise last as long as the longest of them, and the join
// comes before m_impl is destroyed because handlers still use it.
FakeTarvoServer::~FakeTarvoServer() {
    {
        std::lock_guard lock(m_impl->stopMutex);
        m_impl->stopping = true;
    }
    m_impl->stopSignal.notify_all();
    m_impl->server.stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

QString FakeTarvoServer::origin() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(m_impl->port);
}

int FakeTarvoServer::port() const {
    return m_impl->port;
}

void FakeTarvoServer::route(const std::string& method, const std::string& path, RouteHandler handler) {
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->routes[routeKey(method, path)] = std::move(handler);
}

void FakeTarvoServer::script(const std::string& method, const std::string& path, FakeResponse response, int times) {
    // A count of 0 must not get into the queue: handle() would lower it to -1, which is kForever,
    // and the script would never end.
    if (times == 0 || times < kForever) return;
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->scripts[routeKey(method, path)].push_back(Script{std::move(response), times});
}

// Returns a copy, so the caller can go through it while the server goes on recording.
std::vector<RecordedRequest> FakeTarvoServer::requests() const {
    std::lock_guard lock(m_impl->stateMutex);
    return m_impl->recorded;
}

std::vector<RecordedRequest> FakeTarvoServer::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> result;
    // requests() returns a copy made under the lock, so moving entries out of it leaves the log
    // intact.
    for (auto& request : requests()) {
        if (request.path == path) result.push_back(std::move(request));
    }
    return result;
}

void FakeTarvoServer::setRequestsPerConnection(std::size_t count) {
    m_impl->server.set_keep_alive_max_count(count);
}

// Clears the log only; routes, queued scripts and the world stay.
void FakeTarvoServer::clearRequests() {
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->recorded.clear();
}

void FakeTarvoServer::setRecording(bool recording) {
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->recording = recording;
}

// The action may use accessors such as accounts(), which take no lock, but not route(), script(),
// requests(), saveWorld() or other members that lock the same mutex.
void FakeTarvoServer::withLock(const std::function<void()>& action) const {
    std::lock_guard lock(m_impl->stateMutex);
    action();
}

// An empty function removes the listener, as answer() checks for one before the call.
void FakeTarvoServer::setChangeListener(std::function<void()> listener) {
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->changeListener = std::move(listener);
}

// {"accounts": {...}, "chats": {...}, ...}: one entry per part of the world.
nlohmann::ordered_json FakeTarvoServer::saveWorld() const {
    // One lock for all parts makes them a picture of the same moment. History, outgoing
    // preparation and version have no entry in it.
    std::lock_guard lock(m_impl->stateMutex);
    const Impl& impl = *m_impl;
    return {{"accounts", impl.accounts->save()},
            {"keys", impl.keys->save()},
            {"chats", impl.chats.save()},
            {"directory", impl.directory->save()},
            {"messages", impl.messages->save()},
            {"attachments", impl.attachments->save()},
            {"calls", impl.calls->save()},
            {"bots", impl.bots->save()},
            {"community_bots", impl.communityBots->save()},
            {"safety", impl.safety->save()},
            {"devices", impl.devices->save()},
            {"incoming_results", impl.incomingResults->save()},
            {"otp", impl.otp->save()}};
}

// Needs every entry that saveWorld() writes: at() throws for a missing one, and the parts loaded
// before it then keep their new state. A new part of the world has to be added to both functions.
void FakeTarvoServer::loadWorld(const nlohmann::ordered_json& world) {
    std::lock_guard lock(m_impl->stateMutex);
    Impl& impl = *m_impl;
    impl.accounts->load(world.at("accounts"));
    impl.keys->load(world.at("keys"));
    impl.chats.load(world.at("chats"));
    impl.directory->load(world.at("directory"));
    impl.messages->load(world.at("messages"));
    impl.attachments->load(world.at("attachments"));
    impl.calls->load(world.at("calls"));
    impl.bots->load(world.at("bots"));
    impl.communityBots->load(world.at("community_bots"));
    impl.safety->load(world.at("safety"));
    impl.devices->load(world.at("devices"));
    impl.incomingResults->load(world.at("incoming_results"));
    impl.otp->load(world.at("otp"));
}

// This accessor and those below take no lock, so that they can be called inside withLock(). The
// references last as long as the server.
FakeChats& FakeTarvoServer::chats() {
    return m_impl->chats;
}

FakeAccounts& FakeTarvoServer::accounts() {
    return *m_impl->accounts;
}

FakeKeys& FakeTarvoServer::keys() {
    return *m_impl->keys;
}

FakeAttachments& FakeTarvoServer::attachments() {
    return *m_impl->attachments;
}

FakeSafety& FakeTarvoServer::safety() {
    return *m_impl->safety;
}

FakeDirectoryService& FakeTarvoServer::directory() {
    return *m_impl->directory;
}

FakeMessageService& FakeTarvoServer::messages() {
    return *m_impl->messages;
}

FakeHistoryService& FakeTarvoServer::history() {
    return *m_impl->history;
}

FakeCalls& FakeTarvoServer::calls() {
    return *m_impl->calls;
}

FakeBots& FakeTarvoServer::bots() {
    return *m_impl->bots;
}

FakeCommunityBots& FakeTarvoServer::communityBots() {
    return *m_impl->communityBots;
}

FakeDevices& FakeTarvoServer::devices() {
    return *m_impl->devices;
}

FakeIncomingResults& FakeTarvoServer::incomingResults() {
    return *m_impl->incomingResults;
}

FakeOutgoingPreparation& FakeTarvoServer::outgoingPreparation() {
    return *m_impl->outgoingPreparation;
}

FakeOtpService& FakeTarvoServer::otp() {
    return *m_impl->otp;
}

FakeVersion& FakeTarvoServer::version() {
    return *m_impl->version;
}

// Both steps share one lock, so no request is handled between adding the user and issuing the
// token.
std::string FakeTarvoServer::addSignedInUser(const std::string& userId, const std::string& password) {
    std::string token;
    withLock([&] {
        m_impl->accounts->addUser(userId, password);
        token = m_impl->accounts->issueToken(userId, std::nullopt);
    });
    return token;
}

}  // namespace tarvo::test
