#pragma once

// Paths and JSON keys of the call requests. The server keeps every call as a
// record and relays the signalling; a client learns about calls only by
// polling the list.
//
// GET  /api/v1/calls?device=<device>  -> {"calls": [<record>, ...]} (current and past)
// GET  /api/v1/calls/ice              -> the RTC configuration, e.g.
//      {"iceServers":[{"urls":["turn:turn.example:3478"],"username":"u","credential":"c"}]}
// POST /api/v1/calls/<action> with {"device": <device>, ...the action's entries}:
//      start     {"id","chat_id","signal": <offer envelope>}   -> {"call": <record>}
//      accept    {"id"}                                        -> {"call": <record>}
//      answer    {"id","signal": <answer envelope>}            -> {"call": <record>}
//      heartbeat {"id"}, reject {"id"}, end {"id"}             -> (not read)
//
// A record:
// {"id":"0f…(32 hex)","chat_id":"…","caller":"alice","callee":"bob",
//  "caller_device":"…","callee_device":null,"state":"ringing","mode":"dh",
//  "offer":{<envelope>},"answer":null,"created":1760000000}
namespace tarvo::call_keys {

inline constexpr char kCalls[] = "/api/v1/calls";
inline constexpr char kIce[] = "/api/v1/calls/ice";
// POST kActionPrefix + action name.
inline constexpr char kActionPrefix[] = "/api/v1/calls/";
inline constexpr char kDeviceQuery[] = "device";

inline constexpr char kStart[] = "start";
inline constexpr char kAccept[] = "accept";
inline constexpr char kAnswerAction[] = "answer";
inline constexpr char kHeartbeat[] = "heartbeat";
inline constexpr char kReject[] = "reject";
inline constexpr char kEnd[] = "end";

// Bodies and replies.
inline constexpr char kDevice[] = "device";
inline constexpr char kSignal[] = "signal";
inline constexpr char kCall[] = "call";
inline constexpr char kCallList[] = "calls";

// Record keys.
inline constexpr char kId[] = "id";
inline constexpr char kChatId[] = "chat_id";
inline constexpr char kCaller[] = "caller";
inline constexpr char kCallee[] = "callee";
inline constexpr char kCallerDevice[] = "caller_device";
inline constexpr char kCalleeDevice[] = "callee_device";
inline constexpr char kState[] = "state";
inline constexpr char kMode[] = "mode";
inline constexpr char kOffer[] = "offer";
inline constexpr char kAnswer[] = "answer";
inline constexpr char kCreated[] = "created";

// States. "preparing" exists only in the record a caller builds before the
// server answered; the server decides every other one.
inline constexpr char kPreparing[] = "preparing";
inline constexpr char kRinging[] = "ringing";
inline constexpr char kConnecting[] = "connecting";
inline constexpr char kActive[] = "active";
inline constexpr char kMissed[] = "missed";
inline constexpr char kDeclined[] = "declined";
inline constexpr char kCancelled[] = "cancelled";
inline constexpr char kEnded[] = "ended";
inline constexpr char kDisconnected[] = "disconnected";

}  // namespace tarvo::call_keys
