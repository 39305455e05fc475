#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;
class FakeChats;

// The server's call endpoints with its rules. A call is placed in a direct
// chat of the server's chats (FakeChats) by one member to the other (a
// community answers 404 "chat_not_found", a non-member 403 "not_member");
// nobody may be in two live calls (409 "call_busy"). Only the callee accepts
// (ringing -> connecting, which binds its device), answers from that device
// (-> active) or rejects (-> declined); either party ends (a ringing call:
// cancelled by the caller, declined by the callee; else ended). Repeating
// start, accept or answer with the same body answers the stored record, as a
// retry after a lost reply must. Heartbeats come from a party's bound device
// of a live call. The list holds the user's calls, newest first.
class FakeCalls : public FakeEndpointGroup {
public:
    explicit FakeCalls(FakeTarvoServer& server);
    void registerRoutes(FakeTarvoServer& server) override;

    // Setting up and inspection; call under FakeTarvoServer::withLock or
    // before any request.
    // The stored record of a call (throws std::out_of_range when none).
    const nlohmann::ordered_json& call(const std::string& id) const { return m_calls.at(id); }
    // Overwrites fields of a stored call, e.g. {"state": "missed"}.
    void patch(const std::string& id, const nlohmann::ordered_json& fields);
    // Places a call as another client of caller would (device "callerdevice…").
    nlohmann::ordered_json placeCall(const std::string& id, const std::string& chatId, const std::string& caller,
                                     const nlohmann::ordered_json& offer);
    // Heartbeats received per call id.
    int heartbeats(const std::string& id) const;
    // What GET /api/v1/calls/ice answers.
    nlohmann::ordered_json iceConfig;
    // Seconds since the epoch stamped into new records.
    std::int64_t now = 1760000000;

    // {"calls": [<record>, ...]}, oldest first.
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

private:
    FakeResponse start(const FakeRequest& request);
    FakeResponse accept(const FakeRequest& request);
    FakeResponse answer(const FakeRequest& request);
    FakeResponse heartbeat(const FakeRequest& request);
    FakeResponse reject(const FakeRequest& request);
    FakeResponse end(const FakeRequest& request);
    FakeResponse list(const FakeRequest& request) const;
    nlohmann::ordered_json& partyCall(const nlohmann::ordered_json& body, const std::string& user);
    bool inLiveCall(const std::string& user) const;
    nlohmann::ordered_json create(const std::string& id, const std::string& chatId, const std::string& caller,
                                  const std::string& device, const nlohmann::ordered_json& offer);

    const FakeAccounts& m_accounts;
    const FakeChats& m_chats;
    std::map<std::string, nlohmann::ordered_json> m_calls;
    std::vector<std::string> m_order;  // call ids, oldest first
    std::map<std::string, int> m_heartbeats;
};

}  // namespace tarvo::test
