#pragma once

// The server's history pages of one conversation and the message keys the
// timeline reads.
//
// GET /api/v1/history?chat_id=0123456789abcdef0123456789abcdef&before=120&limit=30
// GET /api/v1/history?peer_id=bob.smith&after=7&limit=30   (a direct chat without record)
// -> {"messages":[{"id":"...","sequence":91,"created_at":"2026-03-01T09:15:00Z",...}],"has_more":true}
// Pages are ascending by sequence: "before" gives the newest below it, "after"
// the oldest above it, no cursor the newest of the conversation; "has_more"
// (only the value true counts) tells whether more exist in that direction.

namespace tarvo::timeline_keys {

inline constexpr char kHistoryPath[] = "/api/v1/history";
inline constexpr char kChatId[] = "chat_id";
inline constexpr char kPeerId[] = "peer_id";
inline constexpr char kBefore[] = "before";
inline constexpr char kAfter[] = "after";
inline constexpr char kLimit[] = "limit";

inline constexpr char kMessages[] = "messages";
inline constexpr char kHasMore[] = "has_more";

// Message keys read by the timeline (the rest belong to the bubble).
inline constexpr char kId[] = "id";
inline constexpr char kSequence[] = "sequence";
inline constexpr char kClientMessageId[] = "client_message_id";
inline constexpr char kCreatedAt[] = "created_at";
inline constexpr char kMetadataOnly[] = "metadata_only";

}  // namespace tarvo::timeline_keys
