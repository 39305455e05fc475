#include "tests/support/fake_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_attachments.h"
#include "tests/support/fake_keys.h"
#include "tests/support/fake_safety.h"
#include "tests/support/test_tls.h"

namespace tarvo::test {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string routeKey(const std::string& method, const std::string& path) {
    return method + ' ' + path;
}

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

std::optional<std::string> RecordedRequest::query(const std::string& name) const {
    for (const auto& [key, value] : queryItems) {
        if (key == name) return value;
    }
    return std::nullopt;
}

nlohmann::ordered_json FakeRequest::jsonBody() const {
    auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw FakeApiError{400, "invalid_json"};
    return parsed;
}

std::string FakeRequest::bearerToken() const {
    const auto value = header("Authorization");
    const std::string prefix = "Bearer ";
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

struct FakeTarvoServer::Impl {
    const TestServerCredentials& credentials = testServerCredentials();
    httplib::SSLServer server{credentials.certificate, credentials.key};
    std::thread thread;
    std::atomic<bool> listenEnded = false;
    int port = 0;

    mutable std::mutex stateMutex;
    std::map<std::string, RouteHandler> routes;
    std::map<std::string, std::deque<Script>> scripts;
    std::vector<RecordedRequest> recorded;
    std::vector<std::unique_ptr<FakeEndpointGroup>> groups;
    FakeAccounts* accounts = nullptr;
    FakeKeys* keys = nullptr;
    FakeAttachments* attachments = nullptr;
    FakeSafety* safety = nullptr;

    // Scripted pauses wait here so that stopping never waits for them.
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;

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

    FakeResponse answer(const FakeRequest& request) {
        std::lock_guard lock(stateMutex);
        recorded.push_back(request);
        const std::string key = routeKey(request.method, request.path);
        if (auto it = scripts.find(key); it != scripts.end() && !it->second.empty()) {
            Script& script = it->second.front();
            FakeResponse response = script.response;
            if (script.remaining != kForever && --script.remaining == 0) it->second.pop_front();
            return response;
        }
        const auto route = routes.find(key);
        if (route == routes.end()) return FakeResponse::error(404, "not_found");
        try {
            return route->second(request);
        } catch (const FakeApiError& error) {
            return FakeResponse::error(error.status, error.code);
        }
    }

    void serve(const httplib::Request& request, httplib::Response& out) {
        const FakeResponse response = answer(toRequest(request));
        if (response.delayBeforeHead.count() > 0) pause(response.delayBeforeHead);
        out.status = response.status;
        for (const auto& [name, value] : response.headers) out.set_header(name, value);
        auto body = std::make_shared<std::string>(response.body);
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
                if (offset == stallAt && stallAt < body->size()) pause(stallFor);
                const std::size_t end = offset < stallAt ? stallAt : body->size();
                return sink.write(body->data() + offset, end - offset);
            });
    }
};

FakeTarvoServer::FakeTarvoServer() : m_impl(std::make_unique<Impl>()) {
    Impl& impl = *m_impl;
    if (!impl.server.is_valid()) throw std::runtime_error("fake server: TLS context not valid");
    // Short keep-alive so that stopping does not wait for idle client sockets.
    impl.server.set_keep_alive_timeout(1);
    impl.server.set_tcp_nodelay(true);
    auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.serve(request, response);
    };
    impl.server.Get(".*", handler);
    impl.server.Post(".*", handler);
    impl.server.Put(".*", handler);
    impl.server.Patch(".*", handler);
    impl.server.Delete(".*", handler);
    auto accounts = std::make_unique<FakeAccounts>();
    impl.accounts = accounts.get();
    adoptGroup(std::move(accounts));
    auto keys = std::make_unique<FakeKeys>(*impl.accounts);
    impl.keys = keys.get();
    adoptGroup(std::move(keys));
    auto attachments = std::make_unique<FakeAttachments>(*impl.accounts);
    impl.attachments = attachments.get();
    adoptGroup(std::move(attachments));
    auto safety = std::make_unique<FakeSafety>(*impl.accounts);
    impl.safety = safety.get();
    adoptGroup(std::move(safety));

    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) throw std::runtime_error("fake server: cannot bind");
    impl.thread = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.listenEnded = true;
    });
    // stop() does nothing until the listen loop runs; a server stopped before
    // that would block in accept() for ever.
    while (!impl.server.is_running() && !impl.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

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

void FakeTarvoServer::route(const std::string& method, const std::string& path, RouteHandler handler) {
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->routes[routeKey(method, path)] = std::move(handler);
}

void FakeTarvoServer::adoptGroup(std::unique_ptr<FakeEndpointGroup> group) {
    group->registerRoutes(*this);
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->groups.push_back(std::move(group));
}

void FakeTarvoServer::script(const std::string& method, const std::string& path, FakeResponse response, int times) {
    if (times == 0 || times < kForever) return;
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->scripts[routeKey(method, path)].push_back(Script{std::move(response), times});
}

std::vector<RecordedRequest> FakeTarvoServer::requests() const {
    std::lock_guard lock(m_impl->stateMutex);
    return m_impl->recorded;
}

std::vector<RecordedRequest> FakeTarvoServer::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> result;
    for (auto& request : requests()) {
        if (request.path == path) result.push_back(std::move(request));
    }
    return result;
}

void FakeTarvoServer::setRequestsPerConnection(std::size_t count) {
    m_impl->server.set_keep_alive_max_count(count);
}

void FakeTarvoServer::clearRequests() {
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->recorded.clear();
}

void FakeTarvoServer::withLock(const std::function<void()>& action) const {
    std::lock_guard lock(m_impl->stateMutex);
    action();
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

std::string FakeTarvoServer::addSignedInUser(const std::string& userId, const std::string& password) {
    std::string token;
    withLock([&] {
        m_impl->accounts->addUser(userId, password);
        token = m_impl->accounts->issueToken(userId, std::nullopt);
    });
    return token;
}

}  // namespace tarvo::test
