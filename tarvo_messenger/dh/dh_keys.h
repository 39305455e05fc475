#pragma once

// Stored and wire names of the account's Diffie-Hellman key state.
//
// Module "vex-dh-p256" of the account document; only "version" and "peers"
// are required, every other member reads as empty, false or null when absent:
// {"version":1,
//  "peers":{"bob":"04..(130 hex)"},
//  "previous_peers":{"bob":["04..(130 hex, pinned before)"]},
//  "cloud_peers":["carol"],
//  "require_dh":true,
//  "vault":<key vault>,
//  "archived_vaults":[<older key vault>, ...],            (oldest first)
//  "pending_rotation":{"previous_key":"04..","vault":<key vault of the new key>}}
namespace tarvo::dh_keys {

inline constexpr char kModule[] = "vex-dh-p256";
inline constexpr int kStateVersion = 1;

inline constexpr char kVersion[] = "version";
inline constexpr char kPeers[] = "peers";
inline constexpr char kPreviousPeers[] = "previous_peers";
inline constexpr char kCloudPeers[] = "cloud_peers";
inline constexpr char kRequireDh[] = "require_dh";
inline constexpr char kVault[] = "vault";
inline constexpr char kArchivedVaults[] = "archived_vaults";
inline constexpr char kPendingRotation[] = "pending_rotation";
inline constexpr char kPreviousKey[] = "previous_key";

// GET /api/v1/keys?user_id=bob answers
// {"_id":"bob","public_key":"04..(130 hex)","fingerprint":"(64 hex SHA-256 of the 65 key bytes)"}
inline constexpr char kAnswerUserId[] = "_id";
inline constexpr char kAnswerPublicKey[] = "public_key";
inline constexpr char kAnswerFingerprint[] = "fingerprint";

// POST /api/v1/keys/rotation/cancel answers {"state":"applied","public_key":"04.."}:
// the key the server holds decides how the unfinished rotation ended.
inline constexpr char kResolutionState[] = "state";
inline constexpr char kResolutionPublicKey[] = "public_key";
inline constexpr char kApplied[] = "applied";
inline constexpr char kCancelled[] = "cancelled";
inline constexpr char kSuperseded[] = "superseded";

}  // namespace tarvo::dh_keys
