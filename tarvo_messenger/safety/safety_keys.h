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

namespace tarvo::safety_keys {

// POST {"client_report_id":"report-1767000000000000","kind":"message",
//       "processing_id"?,"message_id"?,"user_id"?,"reason":"spam"}; the answer is not read.
// "kind" is "ai" for a bot's doing, else "message" with a message id, else "user".
inline constexpr char kReportsPath[] = "/api/v1/safety/reports";
inline constexpr char kClientReportId[] = "client_report_id";
inline constexpr char kKind[] = "kind";
inline constexpr char kKindAi[] = "ai";
inline constexpr char kKindUser[] = "user";
inline constexpr char kKindMessage[] = "message";
inline constexpr char kProcessingId[] = "processing_id";
inline constexpr char kMessageId[] = "message_id";
inline constexpr char kUserId[] = "user_id";
inline constexpr char kReason[] = "reason";
// "report-" and microseconds since the Unix epoch, made once per report dialog.
inline constexpr char kReportIdPrefix[] = "report-";

// POST {"user_id":"bob"} to block and to unblock; the answers are not read.
inline constexpr char kBlockPath[] = "/api/v1/safety/block";
inline constexpr char kUnblockPath[] = "/api/v1/safety/unblock";
// GET -> {"blocks":[{"target_id":"bob"},…]} ("blocks" may be absent: none).
inline constexpr char kBlocksPath[] = "/api/v1/safety/blocks";
inline constexpr char kBlocks[] = "blocks";
inline constexpr char kTargetId[] = "target_id";

// POST {"password":"as typed","confirm":true} -> {"status":"pending"}: the
// server marks the account for deletion; anything but "pending" is a refusal.
inline constexpr char kDeleteAccountPath[] = "/api/v1/auth/delete";
inline constexpr char kPassword[] = "password";
inline constexpr char kConfirm[] = "confirm";
inline constexpr char kStatus[] = "status";
inline constexpr char kPending[] = "pending";

// The result the settings page closes with once the deletion is pending; the
// chat screen then signs out.
inline constexpr char kDeletionPendingResult[] = "account-deletion-pending";

}  // namespace tarvo::safety_keys
