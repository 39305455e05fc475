#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace tarvo::test {

class FakeAccounts;
class FakeDirectoryService;

// The server's call endpoints with its rules. A call is placed in a known
// direct chat by one member to the other; nobody may be in two live calls
// (409 "call_busy"). Only the callee accepts (ringing -> connecting, which
// binds its device), answers from that device (-> active) or rejects
// (-> declined); either party ends (a ringing call: cancelled by the caller,
// declined by the callee; else ended). Repeating start, accept or answer
// with the same body answers the stored record, as a retry after a lost
// reply must. Heartbeats come from a party's bound device of a live call.
// The list holds the user's calls, newest first.
class FakeCalls : public FakeEndpointGroup {
public:
    explicit FakeCalls(FakeTarvoServer& server);
    void registerRoutes(FakeTarvoServer& server) override;

    // Setting up and inspection; call under FakeTarvoServer::withLock or
    // before any request. members: the two users of a direct chat.
    void addChat(const std::string& chatId, std::vector<std::string> members, std::string mode);
    // Chats not added here are looked up among the personal chats of
    // directory (of the same server), as a whole server would.
    void findChatsIn(const FakeDirectoryService& directory) { m_directory = &directory; }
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

private:
    struct Chat {
        std::vector<std::string> members;
        std::string mode;
    };
    FakeResponse start(const FakeRequest& request);
    FakeResponse accept(const FakeRequest& request);
    FakeResponse answer(const FakeRequest& request);
    FakeResponse heartbeat(const FakeRequest& request);
    FakeResponse reject(const FakeRequest& request);
    FakeResponse end(const FakeRequest& request);
    FakeResponse list(const FakeRequest& request) const;
    // The chat of chatId, added or from the directory; nothing when unknown.
    std::optional<Chat> findChat(const std::string& chatId) const;
    nlohmann::ordered_json& partyCall(const nlohmann::ordered_json& body, const std::string& user);
    bool inLiveCall(const std::string& user) const;
    nlohmann::ordered_json create(const std::string& id, const std::string& chatId, const std::string& caller,
                                  const std::string& device, const nlohmann::ordered_json& offer);

    const FakeAccounts& m_accounts;
    const FakeDirectoryService* m_directory = nullptr;
    std::map<std::string, Chat> m_chats;
    std::map<std::string, nlohmann::ordered_json> m_calls;
    std::vector<std::string> m_order;  // call ids, oldest first
    std::map<std::string, int> m_heartbeats;
};

}  // namespace tarvo::test
