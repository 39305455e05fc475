#pragma once

// Paths and JSON keys of the account's own API calls (authentication, the
// own account, keys and attachment uploads).

namespace tarvo::api_paths {

inline constexpr char kPrefix[] = "/api/v1/";

inline constexpr char kLogin[] = "/api/v1/auth/login";
inline constexpr char kRegister[] = "/api/v1/auth/register";
inline constexpr char kLogout[] = "/api/v1/auth/logout";
inline constexpr char kMe[] = "/api/v1/me";
inline constexpr char kKeys[] = "/api/v1/keys";
inline constexpr char kRotateKey[] = "/api/v1/keys/rotate";
inline constexpr char kCancelKeyRotation[] = "/api/v1/keys/rotation/cancel";
inline constexpr char kAttachments[] = "/api/v1/attachments";
inline constexpr char kAttachmentChunk[] = "/api/v1/attachments/chunk";
inline constexpr char kAttachmentComplete[] = "/api/v1/attachments/complete";

// Failure body: {"error":"invalid_credentials"}; without a string code the
// failure is "request_failed".
inline constexpr char kError[] = "error";
inline constexpr char kRequestFailed[] = "request_failed";

// Log-in and registration: {"username":"alice","password":" pw ","login_kind":"..."}
inline constexpr char kUsername[] = "username";
inline constexpr char kPassword[] = "password";
inline constexpr char kLoginKind[] = "login_kind";

// Keys: GET ?user_id=; POST {"public_key"}; rotate {"previous_key","public_key","password"}.
inline constexpr char kUserId[] = "user_id";
inline constexpr char kPublicKey[] = "public_key";
inline constexpr char kPreviousKey[] = "previous_key";

// Attachment upload record {"id","chat_id","kind"?,"size","sha256","data"};
// start {"id","chat_id","size","sha256","kind"?} -> {"ready":bool};
// chunk {"id","index","data"}; complete {"id"}.
inline constexpr char kId[] = "id";
inline constexpr char kChatId[] = "chat_id";
inline constexpr char kKind[] = "kind";
inline constexpr char kSize[] = "size";
inline constexpr char kSha256[] = "sha256";
inline constexpr char kData[] = "data";
inline constexpr char kIndex[] = "index";
inline constexpr char kReady[] = "ready";
// Bytes per uploaded piece, before Base64.
inline constexpr int kUploadPieceBytes = 49152;

}  // namespace tarvo::api_paths
