#pragma once

// Keys of the secure store and of the saved session text.

namespace tarvo::session_keys {

// Secure-store key of the saved login (the saved session text).
inline constexpr char kLoginStoreKey[] = "tarvo-login-v1";

// Saved session text, a compact JSON object with keys in this order:
//   {"version":1,"server":"https://api.example","user":"alice","token":"t0k","expires_at":1767225600}
// "expires_at" (Unix seconds) is written only when the token expires; on
// reading it may be absent or null (no expiry), any other non-integer is refused.
inline constexpr char kVersion[] = "version";
inline constexpr char kServer[] = "server";
inline constexpr char kUser[] = "user";
inline constexpr char kToken[] = "token";
inline constexpr char kExpiresAt[] = "expires_at";
inline constexpr int kFormatVersion = 1;
// Token length limit, in UTF-16 code units.
inline constexpr int kMaxTokenLength = 16384;

}  // namespace tarvo::session_keys
