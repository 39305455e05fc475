/*
 * Runs one-to-one calls as a small state machine over JSON records. A call starts as "ringing",
 * becomes "connecting" when a device of the callee accepts and "active" when that device answers;
 * it finishes as "ended", "cancelled" or "declined". Handlers authenticate, check the body, fetch
 * the record through partyCall and change it in place. m_calls holds the records by id and m_order
 * the order in which they were created; the two must grow together. Repeated start, accept and
 * answer requests get the stored record back, so a client can retry them.
 */
#include "tests/support/fake_calls.h"

#include <algorithm>
#include <regex>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_json.h"

namespace tarvo::test {

using nlohmann::ordered_json;

namespace {

// 32 lowercase hex digits, the form of both call ids and device ids.
bool isHexId(const std::string& text) {
    static const std::regex pattern("^[0-9a-f]{32}$");
    return std::regex_match(text, pattern);
}

// Reads a missing, null or non-text value as empty text. The comparisons below rely on this, as
// "callee_device" is null until a call is accepted.
std::string field(const ordered_json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Any other state, a missing one included, counts as finished.
bool isLive(const ordered_json& record) {
    const std::string state = field(record, "state");
    return state == "ringing" || state == "connecting" || state == "active";
}

std::string requireDevice(const ordered_json& body) {
    const std::string device = requireStringField(body, "device");
    if (!isHexId(device)) throw FakeApiError{400, "invalid_device"};
    return device;
}

// Returns a reference into body, so the caller must keep body in a variable for as long as it uses
// the signal.
const ordered_json& requireSignal(const ordered_json& body) {
    const auto it = body.find("signal");
    if (it == body.end() || !it->is_object()) throw FakeApiError{400, "invalid_request"};
    return *it;
}

FakeResponse callReply(const ordered_json& record) {
    return FakeResponse::json({{"call", record}});
}

}  // namespace

// Takes references to the server's accounts and chats, which must therefore outlive this object.
FakeCalls::FakeCalls(FakeTarvoServer& server)
    : iceConfig({{"iceServers", ordered_json::array({{{"urls", ordered_json::array({"stun:127.0.0.1:3478"})}}})}}),
      m_accounts(server.accounts()),
      m_chats(server.chats()) {}

void FakeCalls::registerRoutes(FakeTarvoServer& server) {
    server.route("GET", "/api/v1/calls", [this](const FakeRequest& request) { return list(request); });
    server.route("GET", "/api/v1/calls/ice", [this](const FakeRequest& request) {
        // The user is not needed here; the call is made so that a bad token is refused.
        m_accounts.authenticate(request);
        return FakeResponse::json(iceConfig);
    });
    server.route("POST", "/api/v1/calls/start", [this](const FakeRequest& request) { return start(request); });
    server.route("POST", "/api/v1/calls/accept", [this](const FakeRequest& request) { return accept(request); });
    server.route("POST", "/api/v1/calls/answer", [this](const FakeRequest& request) { return answer(request); });
    server.route("POST", "/api/v1/calls/heartbeat", [this](const FakeRequest& request) { return heartbeat(request); });
    server.route("POST", "/api/v1/calls/reject", [this](const FakeRequest& request) { return reject(request); });
    server.route("POST", "/api/v1/calls/end", [this](const FakeRequest& request) { return end(request); });
}

// Overwrites or adds fields without checking states, so a test can put a call into any condition.
// An unknown id throws std::out_of_range as soon as there is a field to set.
void FakeCalls::patch(const std::string& id, const ordered_json& fields) {
    for (const auto& [key, value] : fields.items()) m_calls.at(id)[key] = value;
}

// A call without heartbeats, or an unknown id, gives 0.
int FakeCalls::heartbeats(const std::string& id) const {
    const auto it = m_heartbeats.find(id);
    return it == m_heartbeats.end() ? 0 : it->second;
}

// Lets a test ring a user without a request. The device is 32 times "c", which is a valid device
// id. The checks in create still apply and throw FakeApiError.
ordered_json FakeCalls::placeCall(const std::string& id, const std::string& chatId, const std::string& caller,
                                  const ordered_json& offer) {
    return create(id, chatId, caller, std::string(32, 'c'), offer);
}

// Looks at both sides of every call, in whichever chat it takes place.
bool FakeCalls::inLiveCall(const std::string& user) const {
    return std::any_of(m_calls.begin(), m_calls.end(), [&](const auto& entry) {
        const ordered_json& record = entry.second;
        return isLive(record) && (field(record, "caller") == user || field(record, "callee") == user);
    });
}

// Shared by start and placeCall. The id must not be in use yet, since m_order gets an entry for
// each call made here.
ordered_json FakeCalls::create(const std::string& id, const std::string& chatId, const std::string& caller,
                               const std::string& device, const ordered_json& offer) {
    // Calls ring in personal chats only; a community is no chat to call in.
    const FakeChats::Chat* found = m_chats.find(chatId);
    if (!found || !found->isDirect()) throw FakeApiError{404, "chat_not_found"};
    const FakeChats::Chat& chat = m_chats.memberChat(chatId, caller);
    // Exactly two members are needed for the choice of callee below: the first and the last entry
    // are then the two different parties.
    if (chat.members.size() != 2) throw FakeApiError{403, "not_member"};
    // With alice first and bob last, a call by alice goes to bob, and one by bob goes to alice.
    const std::string callee =
        chat.members.begin()->first == caller ? chat.members.rbegin()->first : chat.members.begin()->first;
    // A user can be in one live call at a time, and a call that is still ringing counts for both
    // sides.
    if (inLiveCall(caller) || inLiveCall(callee)) throw FakeApiError{409, "call_busy"};
    // "callee_device" and "answer" stay null until accept and answer fill them in. The mode is
    // copied, so the record shows the chat's mode at the time of the call.
    ordered_json record{{"id", id},           {"chat_id", chatId},       {"caller", caller},
                        {"callee", callee},   {"caller_device", device}, {"callee_device", nullptr},
                        {"state", "ringing"}, {"mode", chat.mode},       {"offer", offer},
                        {"answer", nullptr},  {"created", now}};
    m_calls[id] = record;
    m_order.push_back(id);
    return record;
}

FakeResponse FakeCalls::start(const FakeRequest& request) {
    const std::string user = m_accounts.authenticate(request);
    const ordered_json body = request.jsonBody();
    const std::string device = requireDevice(body);
    const std::string id = requireStringField(body, "id");
    const std::string chatId = requireStringField(body, "chat_id");
    const ordered_json& offer = requireSignal(body);
    if (!isHexId(id)) throw FakeApiError{400, "invalid_request"};
    // Must come before create, which would find the caller busy with this very call and answer a
    // retry with "call_busy".
    if (const auto it = m_calls.find(id); it != m_calls.end()) {
        const ordered_json& stored = it->second;
        // A retry of the same start answers the stored record.
        if (field(stored, "caller") == user && field(stored, "caller_device") == device &&
            field(stored, "chat_id") == chatId && stored.at("offer") == offer) {
            return callReply(stored);
        }
        throw FakeApiError{409, "call_exists"};
    }
    return callReply(create(id, chatId, user, device, offer));
}

// Gives the same 404 for an unknown call and for one between other users. The reference leads into
// m_calls, so what a handler writes to it is stored.
ordered_json& FakeCalls::partyCall(const ordered_json& body, const std::string& user) {
    const auto it = m_calls.find(requireStringField(body, "id"));
    if (it == m_calls.end() || (field(it->second, "caller") != user && field(it->second, "callee") != user)) {
        throw FakeApiError{404, "call_not_found"};
    }
    return it->second;
}

FakeResponse FakeCalls::accept(const FakeRequest& request) {
    const std::string user = m_accounts.authenticate(request);
    const ordered_json body = request.jsonBody();
    const std::string device = requireDevice(body);
    ordered_json& record = partyCall(body, user);
    if (field(record, "callee") != user) throw FakeApiError{403, "not_callee"};
    const std::string state = field(record, "state");
    // A repeat from the device that accepted succeeds without a change. A second device of the
    // callee falls through to the 409 below, so the first to accept takes the call.
    if (state == "connecting" && field(record, "callee_device") == device) return callReply(record);
    if (state != "ringing") throw FakeApiError{409, "call_not_ringing"};
    record["state"] = "connecting";
    record["callee_device"] = device;
    return callReply(record);
}

FakeResponse FakeCalls::answer(const FakeRequest& request) {
    const std::string user = m_accounts.authenticate(request);
    const ordered_json body = request.jsonBody();
    const std::string device = requireDevice(body);
    const ordered_json& signal = requireSignal(body);
    ordered_json& record = partyCall(body, user);
    // Until a call is accepted its device reads as empty, which no valid device id equals.
    // Answering a ringing call is therefore "wrong_device", not "call_not_connecting".
    if (field(record, "callee") != user || field(record, "callee_device") != device) {
        throw FakeApiError{403, "wrong_device"};
    }
    const std::string state = field(record, "state");
    // Sending the same answer again succeeds; a different one for an active call is refused, so
    // the first answer stays.
    if (state == "active" && record.at("answer") == signal) return callReply(record);
    if (state != "connecting") throw FakeApiError{409, "call_not_connecting"};
    record["answer"] = signal;
    record["state"] = "active";
    return callReply(record);
}

FakeResponse FakeCalls::heartbeat(const FakeRequest& request) {
    const std::string user = m_accounts.authenticate(request);
    const ordered_json body = request.jsonBody();
    const std::string device = requireDevice(body);
    const ordered_json& record = partyCall(body, user);
    const bool caller = field(record, "caller") == user;
    // Each side is held to its own device. The callee has none before accepting, so its heartbeats
    // are refused while the call rings.
    if (field(record, caller ? "caller_device" : "callee_device") != device) throw FakeApiError{403, "wrong_device"};
    if (!isLive(record)) throw FakeApiError{409, "call_finished"};
    // One count for both sides: two heartbeats from the caller and one from the callee make 3.
    ++m_heartbeats[field(record, "id")];
    return FakeResponse::json({{"ok", true}});
}

FakeResponse FakeCalls::reject(const FakeRequest& request) {
    const std::string user = m_accounts.authenticate(request);
    const ordered_json body = request.jsonBody();
    // Checked for its form only. While a call rings, each of the callee's devices may reject it.
    requireDevice(body);
    ordered_json& record = partyCall(body, user);
    if (field(record, "callee") != user) throw FakeApiError{403, "not_callee"};
    const std::string state = field(record, "state");
    if (state == "ringing") {
        record["state"] = "declined";
    } else if (isLive(record)) {
        throw FakeApiError{409, "call_not_ringing"};
    }
    return FakeResponse::json({{"ok", true}});
}

// Either party may end a call, from whichever device. What the state becomes depends on who ends
// it and when, and a finished call is left as it is but still answers ok.
FakeResponse FakeCalls::end(const FakeRequest& request) {
    const std::string user = m_accounts.authenticate(request);
    const ordered_json body = request.jsonBody();
    requireDevice(body);
    ordered_json& record = partyCall(body, user);
    const std::string state = field(record, "state");
    if (state == "ringing") {
        // Before an accept, the caller gives up ("cancelled") or the callee refuses ("declined"),
        // the latter as in reject.
        record["state"] = field(record, "caller") == user ? "cancelled" : "declined";
    } else if (isLive(record)) {
        record["state"] = "ended";
    }
    return FakeResponse::json({{"ok", true}});
}

FakeResponse FakeCalls::list(const FakeRequest& request) const {
    const std::string user = m_accounts.authenticate(request);
    const auto device = request.query("device");
    // The device must be well formed but does not narrow the result: the list holds the user's
    // calls on all devices.
    if (!device || !isHexId(*device)) throw FakeApiError{400, "invalid_device"};
    ordered_json calls = ordered_json::array();
    // Walks the order backwards, so the newest call comes first. Finished calls are listed too.
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
        const ordered_json& record = m_calls.at(*it);
        if (field(record, "caller") == user || field(record, "callee") == user) calls.push_back(record);
    }
    return FakeResponse::json({{"calls", calls}});
}

// An array in creation order, from which load can rebuild m_order. Heartbeat counts are not part
// of it.
ordered_json FakeCalls::save() const {
    ordered_json calls = ordered_json::array();
    for (const std::string& id : m_order) calls.push_back(m_calls.at(id));
    return {{"calls", calls}};
}

void FakeCalls::load(const ordered_json& saved) {
    m_calls.clear();
    m_order.clear();
    // Counts belong to the calls being replaced, so after a load each call starts again at 0.
    m_heartbeats.clear();
    for (const ordered_json& record : saved.at("calls")) {
        const std::string id = record.at("id").get<std::string>();
        m_calls[id] = record;
        m_order.push_back(id);
    }
}

}  // namespace tarvo::test
