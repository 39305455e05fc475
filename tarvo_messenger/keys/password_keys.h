#pragma once

// Wire names of the account password change.
//
// POST /api/v1/auth/password {"current_password": "...", "new_password": "..."}
//   -> {"password_changed": true}; the bearer token stays valid.
// Errors: "invalid_current_password", "invalid_password", "too_many_attempts",
// "local_account_session_required".

namespace tarvo::password_keys {

inline constexpr char kChangePath[] = "/api/v1/auth/password";
inline constexpr char kCurrentPassword[] = "current_password";
inline constexpr char kNewPassword[] = "new_password";
inline constexpr char kPasswordChanged[] = "password_changed";

inline constexpr char kInvalidCurrentPassword[] = "invalid_current_password";
inline constexpr char kInvalidPassword[] = "invalid_password";
inline constexpr char kTooManyAttempts[] = "too_many_attempts";
inline constexpr char kLocalAccountSessionRequired[] = "local_account_session_required";

}  // namespace tarvo::password_keys
