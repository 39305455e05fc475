#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvo::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the fake server received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // raw request target, query included, as sent
    std::string path;    // decoded path without query
    HeaderList headers;
    std::string body;  // exactly as received, so key order can be checked

    // First header of that name (case-insensitive), if any.
    std::optional<std::string> header(const std::string& name) const;
    // Decoded value of a query parameter, if present.
    std::optional<std::string> query(const std::string& name) const;
    HeaderList queryItems;  // decoded, in order
};

// An answer of the fake server: status, body and optional misbehaviour.
struct FakeResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    HeaderList headers;
    // Wait before sending anything (the head included).
    std::chrono::milliseconds delayBeforeHead{0};
    // Send the head and this many body bytes, then pause for stallFor.
    std::optional<std::size_t> stallAfterBytes;
    std::chrono::milliseconds stallFor{0};

    static FakeResponse json(const nlohmann::ordered_json& value, int status = 200);
    // status with the body {"error": code}.
    static FakeResponse error(int status, const std::string& code);
    static FakeResponse redirect(const std::string& location, int status = 302);
    static FakeResponse raw(int status, std::string body, std::string contentType = "application/json");
};

// Thrown by a route handler to answer with {"error": code} and status.
struct FakeApiError {
    int status;
    std::string code;
};

// What a route handler sees: the recorded request plus helpers.
struct FakeRequest : RecordedRequest {
    // The body parsed as a JSON object; throws FakeApiError(400, "invalid_json").
    nlohmann::ordered_json jsonBody() const;
    // The bearer token of the "Authorization" header, or empty.
    std::string bearerToken() const;
};

// Runs on the server thread, one at a time, under the server's state mutex.
using RouteHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeTarvoServer;
class FakeAccounts;
class FakeKeys;
class FakeAttachments;
class FakeSafety;

// A group of endpoints with its own in-memory state; its handlers run under
// the server's state mutex, so the state needs no lock of its own.
class FakeEndpointGroup {
public:
    virtual ~FakeEndpointGroup() = default;
    virtual void registerRoutes(FakeTarvoServer& server) = 0;
};

// An in-process HTTPS server on 127.0.0.1 with a free port, trusted only by
// the test process (trustTestCertificateAuthority). Records every request.
// It serves an in-memory model of the server's rules, one endpoint group per
// area (accounts, keys, attachments, ...); a test scripts failures on top.
class FakeTarvoServer {
public:
    static constexpr int kForever = -1;

    FakeTarvoServer();
    ~FakeTarvoServer();  // stops the server, waking any scripted pause
    FakeTarvoServer(const FakeTarvoServer&) = delete;
    FakeTarvoServer& operator=(const FakeTarvoServer&) = delete;

    // "https://127.0.0.1:<port>"
    QString origin() const;

    // Serves method + path (path without query) with handler.
    void route(const std::string& method, const std::string& path, RouteHandler handler);
    // Takes ownership of a group and registers its routes; returns it.
    // Accounts, keys, attachments and safety are built in: a second model of them
    // would accept a token on some endpoints and refuse it on others.
    template <typename Group>
    Group& addGroup(std::unique_ptr<Group> group) {
        static_assert(!std::is_same_v<Group, FakeAccounts> && !std::is_same_v<Group, FakeKeys> &&
                          !std::is_same_v<Group, FakeAttachments> && !std::is_same_v<Group, FakeSafety>,
                      "the server has one model of these: use accounts(), keys() or attachments()");
        Group& added = *group;
        adoptGroup(std::move(group));
        return added;
    }

    // The next `times` requests to method + path get response instead of
    // their handler (kForever: all of them). Scripts queue in order.
    void script(const std::string& method, const std::string& path, FakeResponse response, int times = 1);

    // Requests one connection serves before the server closes it (5 unless
    // set); call before the first request. Benchmarks raise it, so that their
    // figures do not hinge on how often the fake server makes clients
    // handshake again.
    void setRequestsPerConnection(std::size_t count);

    std::vector<RecordedRequest> requests() const;
    // Recorded requests whose path equals path.
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    void clearRequests();

    // Runs action under the state mutex, to read or set up a group's state.
    void withLock(const std::function<void()>& action) const;

    // The endpoint groups; touch their state only inside withLock().
    FakeAccounts& accounts();
    FakeKeys& keys();
    FakeAttachments& attachments();
    FakeSafety& safety();

    // Adds a user and returns a fresh bearer token of it (no expiry).
    std::string addSignedInUser(const std::string& userId, const std::string& password = "password");

private:
    void adoptGroup(std::unique_ptr<FakeEndpointGroup> group);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tarvo::test
