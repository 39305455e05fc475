#pragma once

// Wire names of file and voice attachments.
//
// File descriptor, the message content of type kFileContentType; "key" and
// "nonce" (Base64 of 32 and 12 bytes) only when "encrypted" is true, and
// "size"/"sha256" describe the uploaded bytes (ciphertext and tag when encrypted):
// {"version":1,"id":"<32 hex>","mime":"application/octet-stream","name":"report.pdf",
//  "encrypted":true,"key":"<Base64>","nonce":"<Base64>","size":17,"sha256":"<64 hex>"}
// Voice descriptor, content type kVoiceContentType, the same but "mime" is
// "audio/wav" and "duration_ms" takes the place of "name":
// {"version":1,"id":"<32 hex>","mime":"audio/wav","duration_ms":1500,"encrypted":false,
//  "size":48044,"sha256":"<64 hex>"}
//
// Upload record, kept under "attachment_uploads" until sent (a voice note has no "kind"):
// {"id":"<32 hex>","chat_id":"<32 hex or empty>","kind":"file","size":17,"sha256":"<hex>","data":"<Base64>"}
namespace tarvo::attachment_keys {

inline constexpr char kFileContentType[] = "application/vnd.tarvo.file+json";
inline constexpr char kVoiceContentType[] = "application/vnd.tarvo.voice+json";
inline constexpr char kFileMime[] = "application/octet-stream";
inline constexpr char kVoiceMime[] = "audio/wav";
inline constexpr char kFileKind[] = "file";

inline constexpr char kVersion[] = "version";
inline constexpr char kId[] = "id";
inline constexpr char kMime[] = "mime";
inline constexpr char kName[] = "name";
inline constexpr char kDurationMs[] = "duration_ms";
inline constexpr char kEncrypted[] = "encrypted";
inline constexpr char kKey[] = "key";
inline constexpr char kNonce[] = "nonce";
inline constexpr char kSize[] = "size";
inline constexpr char kSha256[] = "sha256";

inline constexpr char kChatId[] = "chat_id";
inline constexpr char kKind[] = "kind";
inline constexpr char kData[] = "data";

// Longest descriptor text accepted on receipt, in UTF-16 code units.
inline constexpr int kMaxDescriptorLength = 2048;

}  // namespace tarvo::attachment_keys
