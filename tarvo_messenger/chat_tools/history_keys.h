#pragma once

// The history search reads the timeline's history pages, newest first, 50 at
// a time (timeline/timeline_keys.h):
//   GET /api/v1/history?chat_id=0123456789abcdef0123456789abcdef&limit=50&before=120
// and, besides the timeline's keys, these of each message:
//   {"sequence":91,"moderated":false,"metadata_only":false,"sender_id":"bob",
//    "content":{"content_type":"text/plain; charset=utf-8",...}}
// A file's opened descriptor names the file: {"name":"report.pdf",...}.

namespace tarvo::history_keys {

inline constexpr char kModerated[] = "moderated";
inline constexpr char kFileName[] = "name";

// Content types are told apart by these parts.
inline constexpr char kTextPrefix[] = "text/";
inline constexpr char kFileMarker[] = "file";
inline constexpr char kVoiceMarker[] = "voice";

}  // namespace tarvo::history_keys
