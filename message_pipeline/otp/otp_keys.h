#pragma once

// Wire names of one-time pads.
//
// Pad file, one JSON object with exactly these seven keys (UTF-8):
//   {"format": "tarvo-otp-v1", "pad_id": "<32 hex>", "users": ["alice", "bob"],
//    "rows": 4096, "row_bytes": 4132, "server": "https://chat.example.org",
//    "material": "<Base64 of rows * 8264 bytes>"}
// "users" is sorted (UTF-16 code units); "server" is an origin exactly as a URL
// library renders it (lower-case host, no ":443", no trailing slash).
//
// Material: 2 * rows rows of 4132 bytes, direction 0 first. Row n (from 1) of
// direction d starts at (d * rows + n - 1) * 4132; in a row, bytes 0-4099 are
// pad bytes and 4100-4131 the row's HMAC-SHA256 key.
//
// Transform metadata of a sealed message, in this order:
//   {"pad_id": "<32 hex>", "direction": "0", "start_row": "17", "row_count": "1"}
//
// Vault, the compact JSON text of a file of the account's folder that the pad's
// record names (otp_module_keys.h):
//   {"version": 1, "salt": "<Base64 32>", "nonce": "<Base64 12>",
//    "ciphertext": "<Base64 of AES-256-GCM ciphertext || 16-byte tag>"}
// The plaintext is the compact JSON of the pad file as parsed.

namespace tarvo::otp_keys {

inline constexpr char kFormat[] = "format";
inline constexpr char kPadId[] = "pad_id";
inline constexpr char kUsers[] = "users";
inline constexpr char kRows[] = "rows";
inline constexpr char kRowBytes[] = "row_bytes";
inline constexpr char kServer[] = "server";
inline constexpr char kMaterial[] = "material";

inline constexpr char kFormatValue[] = "tarvo-otp-v1";

inline constexpr char kDirection[] = "direction";
inline constexpr char kStartRow[] = "start_row";
inline constexpr char kRowCount[] = "row_count";

inline constexpr char kVersion[] = "version";
inline constexpr char kSalt[] = "salt";
inline constexpr char kNonce[] = "nonce";
inline constexpr char kCiphertext[] = "ciphertext";

}  // namespace tarvo::otp_keys
