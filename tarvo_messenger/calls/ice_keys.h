#pragma once

// The RTC configuration of GET "/api/v1/calls/ice", e.g.
// {"iceServers": [{"urls": ["stun:stun.example.org:3478"]},
//                 {"urls": "turn:turn.example.org:3478?transport=udp",
//                  "username": "1700000000:alice", "credential": "..."}],
//  "iceTransportPolicy": "all"}
// "urls" is a text or a list of texts; "iceTransportPolicy" ("all" or
// "relay") may be absent.
namespace tarvo::ice_keys {

inline constexpr char kIceServers[] = "iceServers";
inline constexpr char kUrls[] = "urls";
inline constexpr char kUsername[] = "username";
inline constexpr char kCredential[] = "credential";
inline constexpr char kTransportPolicy[] = "iceTransportPolicy";
inline constexpr char kPolicyAll[] = "all";
inline constexpr char kPolicyRelay[] = "relay";

}  // namespace tarvo::ice_keys
