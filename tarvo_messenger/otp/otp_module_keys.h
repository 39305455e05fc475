#pragma once

// Names of the pad controller's module in the account document and of its
// server calls.
//
// Module "otp-v1" (a missing or empty module reads as {"pads":{},"selected":{}}):
// {"pads": {"<pad id>": {"server": "https://chat.example.org", "label": "pad.json",
//                        "users": ["alice", "bob"], "rows": 4096,
//                        "fingerprint": "<64 hex>", "writer_id": "<32 hex>",
//                        "vault": {"file": "otp-vault-<pad id>.json", "sha256": "<64 hex>"},
//                        "received": {"0:17": "alice:<client message id>/<64 hex digest>"}}},
//  "selected": {"<chat id>": "<pad id>"}}
// "received" holds one entry per opened row, "<direction>:<row>", never changed.
// "vault" names the pad vault (otp_keys.h), a file of the account's folder
// written once at import, and holds the SHA-256 of that file's bytes: a
// swapped or damaged file is refused. A record of an earlier version holds
// the vault object itself there, which is still read.
//
// Module "otp-sealed-v1", the rows this account has sealed with, per pad and
// direction, ascending; committed with the outbox entry of each pad message,
// so a row is never sealed twice whatever the server hands out:
// {"<pad id>": {"0": [1, 2, 5]}}
//
// POST /api/v1/otp/reserve {"chat_id","pad_id","rows","writer_id","client_message_id"}
//   -> {"row": 17, "remaining": 4079}; errors "otp_exhausted", "otp_binding_or_writer_conflict"
// POST /api/v1/otp/status {"chat_id","pad_id","rows","writer_id"}
//   -> {"used": 17, "remaining": 4079, "writer_owned": true, "writer_registered": true}

namespace tarvo::otp_module_keys {

inline constexpr char kModule[] = "otp-v1";
inline constexpr char kPads[] = "pads";
inline constexpr char kSelected[] = "selected";

inline constexpr char kServer[] = "server";
inline constexpr char kLabel[] = "label";
inline constexpr char kUsers[] = "users";
inline constexpr char kRows[] = "rows";
inline constexpr char kFingerprint[] = "fingerprint";
inline constexpr char kWriterId[] = "writer_id";
inline constexpr char kVault[] = "vault";
inline constexpr char kVaultFile[] = "file";
inline constexpr char kVaultSha256[] = "sha256";
inline constexpr char kVaultFilePrefix[] = "otp-vault-";
inline constexpr char kVaultFileSuffix[] = ".json";
inline constexpr char kSealedModule[] = "otp-sealed-v1";
inline constexpr char kReceived[] = "received";

inline constexpr char kReservePath[] = "/api/v1/otp/reserve";
inline constexpr char kStatusPath[] = "/api/v1/otp/status";
inline constexpr char kChatId[] = "chat_id";
inline constexpr char kPadId[] = "pad_id";
inline constexpr char kClientMessageId[] = "client_message_id";
inline constexpr char kRow[] = "row";
inline constexpr char kUsed[] = "used";
inline constexpr char kRemaining[] = "remaining";
inline constexpr char kWriterOwned[] = "writer_owned";
inline constexpr char kWriterRegistered[] = "writer_registered";

inline constexpr char kExhausted[] = "otp_exhausted";
inline constexpr char kConflict[] = "otp_binding_or_writer_conflict";

}  // namespace tarvo::otp_module_keys
