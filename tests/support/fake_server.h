#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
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
class FakeAttachments;
class FakeBots;
class FakeCalls;
class FakeChats;
class FakeCommunityBots;
class FakeDevices;
class FakeDirectoryService;
class FakeHistoryService;
class FakeIncomingResults;
class FakeKeys;
class FakeMessageService;
class FakeOtpService;
class FakeOutgoingPreparation;
class FakeSafety;
class FakeVersion;

// How a server starts: on which port and from which world.
struct FakeServerStart {
    int port = 0;                                   // 0: a free one
    const nlohmann::ordered_json* world = nullptr;  // as saveWorld() gave it; none: an empty world
};

// A group of endpoints over its part of the server's world; its handlers run
// under the server's state mutex, so the state needs no lock of its own.
class FakeEndpointGroup {
public:
    virtual ~FakeEndpointGroup() = default;
    virtual void registerRoutes(FakeTarvoServer& server) = 0;
};

// An in-process HTTPS server on 127.0.0.1, trusted only by the test process
// (trustTestCertificateAuthority). Records every request. It is the whole
// server: one world of accounts, chats, messages, calls, ... served by one
// endpoint group per area, each owning its part of the world and asking the
// others for theirs; a test scripts failures on top. A request no route knows
// answers 404 {"error":"not_found"} and says so on standard error.
class FakeTarvoServer {
public:
    static constexpr int kForever = -1;

    // Loads the world, then listens; throws std::runtime_error when it cannot
    // bind, and nlohmann's errors for a world it cannot read.
    explicit FakeTarvoServer(const FakeServerStart& start = {});
    ~FakeTarvoServer();  // stops the server, waking any scripted pause
    FakeTarvoServer(const FakeTarvoServer&) = delete;
    FakeTarvoServer& operator=(const FakeTarvoServer&) = delete;

    // "https://127.0.0.1:<port>"
    QString origin() const;
    int port() const;

    // Serves method + path (path without query) with handler, replacing any handler of it.
    void route(const std::string& method, const std::string& path, RouteHandler handler);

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
    // Whether requests are recorded (on unless set); a long-running server turns it off.
    void setRecording(bool recording);

    // Runs action under the state mutex, to read or set up the world.
    void withLock(const std::function<void()>& action) const;
    // Runs under the state mutex after every request that is not a GET, e.g. to keep the world.
    void setChangeListener(std::function<void()> listener);

    // The whole world as JSON, and back; each takes the state mutex. load
    // replaces the world's facts and keeps the switches tests set.
    nlohmann::ordered_json saveWorld() const;
    void loadWorld(const nlohmann::ordered_json& world);

    // The world's model of chats and the endpoint groups; touch their state
    // only inside withLock().
    FakeChats& chats();
    FakeAccounts& accounts();
    FakeKeys& keys();
    FakeAttachments& attachments();
    FakeSafety& safety();
    FakeDirectoryService& directory();
    FakeMessageService& messages();
    FakeHistoryService& history();
    FakeCalls& calls();
    FakeBots& bots();
    FakeCommunityBots& communityBots();
    FakeDevices& devices();
    FakeIncomingResults& incomingResults();
    FakeOutgoingPreparation& outgoingPreparation();
    FakeOtpService& otp();
    FakeVersion& version();

    // Adds a user and returns a fresh bearer token of it (no expiry).
    std::string addSignedInUser(const std::string& userId, const std::string& password = "password");

private:
    template <typename Group>
    Group* build(std::unique_ptr<Group> group);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tarvo::test
