#pragma once

// Wire names of the notifications: the message event read for a toast, the
// preview handed to the desktop host, the host's state object and the
// one-message history request of a metadata-only event.

namespace tarvo::notification_keys {

// Message event: {"id":"m1","sender_id":"ada","chat_id":"c1","sequence":42,
// "metadata_only":false,"content":{"version":1,"transforms":[],
// "content_type":"text/plain","body":"aGk="}}
inline constexpr char kId[] = "id";
inline constexpr char kSenderId[] = "sender_id";
inline constexpr char kChatId[] = "chat_id";
inline constexpr char kSequence[] = "sequence";
inline constexpr char kMetadataOnly[] = "metadata_only";
inline constexpr char kContent[] = "content";
inline constexpr char kVersion[] = "version";
inline constexpr char kTransforms[] = "transforms";
inline constexpr char kContentType[] = "content_type";
inline constexpr char kBody[] = "body";

// Preview: {"event_id":"m1","sender_id":"ada","preview":"hi","preview_kind":"plain"};
// the last two only when there is a preview.
inline constexpr char kEventId[] = "event_id";
inline constexpr char kPreview[] = "preview";
inline constexpr char kPreviewKind[] = "preview_kind";
inline constexpr char kPreviewKindPlain[] = "plain";

// Host state: {"permission":"granted"|"unsupported","enabled":true}; the
// controller reads "unknown" when the host names no permission.
inline constexpr char kPermission[] = "permission";
inline constexpr char kEnabled[] = "enabled";
inline constexpr char kPermissionGranted[] = "granted";
inline constexpr char kPermissionUnsupported[] = "unsupported";
inline constexpr char kPermissionUnknown[] = "unknown";

// GET /api/v1/history?chat_id=c1&after=41&limit=1 (or peer_id=<sender>)
// -> {"messages":[<event>]}
inline constexpr char kHistoryPath[] = "/api/v1/history";
inline constexpr char kPeerId[] = "peer_id";
inline constexpr char kAfter[] = "after";
inline constexpr char kLimit[] = "limit";
inline constexpr char kMessages[] = "messages";

}  // namespace tarvo::notification_keys
