#pragma once

// Wire names of the sign-in's own calls beyond log-in and registration
// (those are in transport/api_paths.h).

namespace tarvo::connect_keys {

// GET -> {"email": true, "phone": false}; only the value true offers a kind.
inline constexpr char kAuthOptions[] = "/api/v1/auth/options";
// POST {"username": "ann@example.org", "purpose": "reset"} -> any answer.
inline constexpr char kLinkRequest[] = "/api/v1/auth/link/request";

inline constexpr char kEmail[] = "email";
inline constexpr char kPhone[] = "phone";
inline constexpr char kUsername[] = "username";
inline constexpr char kPurpose[] = "purpose";
inline constexpr char kPurposeReset[] = "reset";
inline constexpr char kPurposeVerify[] = "verify";

// Log-in and registration answer:
// {"token": "...", "expires_at": 1767225600} or {"verification_required": true}.
inline constexpr char kToken[] = "token";
inline constexpr char kExpiresAt[] = "expires_at";
inline constexpr char kVerificationRequired[] = "verification_required";

// GET /api/v1/me -> {"kind": "user", "id": "alice"}.
inline constexpr char kKind[] = "kind";
inline constexpr char kKindUser[] = "user";
inline constexpr char kId[] = "id";

// Server error codes the sign-in tells apart.
inline constexpr char kSessionUserMismatch[] = "session_user_mismatch";
inline constexpr char kUsernameTaken[] = "username_taken";
inline constexpr char kInvalidUsername[] = "invalid_username";
inline constexpr char kContactRegistrationUnavailable[] = "contact_registration_unavailable";
inline constexpr char kInvalidPassword[] = "invalid_password";
inline constexpr char kInvalidCredentials[] = "invalid_credentials";
inline constexpr char kTooManyAttempts[] = "too_many_attempts";
inline constexpr char kRegistrationDisabled[] = "registration_disabled";
inline constexpr char kAuthUnavailable[] = "auth_unavailable";

}  // namespace tarvo::connect_keys
