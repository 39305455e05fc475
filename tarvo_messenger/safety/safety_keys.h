#pragma once

// Wire names of the safety terms and the consent.

namespace tarvo::safety_keys {

// Terms as asked of a newcomer (no token) and as they stand for the signed-in
// user: {"enabled": true, "accepted": false, "version": "2025-01"}.
inline constexpr char kOptions[] = "/api/v1/safety/options";
inline constexpr char kPolicy[] = "/api/v1/safety/policy";
inline constexpr char kEnabled[] = "enabled";
inline constexpr char kAccepted[] = "accepted";
inline constexpr char kVersion[] = "version";

// POST {"version": "2025-01", "adult_eligible": true}; the answer is not read.
inline constexpr char kConsent[] = "/api/v1/safety/consent";
inline constexpr char kAdultEligible[] = "adult_eligible";

}  // namespace tarvo::safety_keys
