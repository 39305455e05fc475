#pragma once

// Wire names read by the conversation view's bubbles.
//
// Community record fields behind a share link (besides directory_keys' "id"
// and "type"): {"id":"<32 hex>","type":"group","visibility":"public","deleted":false}
//
// Processing result of an incoming message (GET via IncomingProcessing):
// {"state":"complete","steps":[{"status":"applied"}],
//  "content":{"content_type":"text/markdown","body":"<Base64 of UTF-8>","transforms":[]}}
//
// Attachment download: GET /api/v1/attachments?id=<32 hex> answers
// {"kind":"file","size":17,"sha256":"<hex>","encrypted":true,"chat_id":"<32 hex>"};
// GET /api/v1/attachments?id=<32 hex>&index=0 answers {"index":0,"data":"<Base64>"}.
namespace tarvo::post_keys {

inline constexpr char kVisibility[] = "visibility";
inline constexpr char kPublic[] = "public";
inline constexpr char kDeleted[] = "deleted";
inline constexpr char kGroup[] = "group";
inline constexpr char kChannel[] = "channel";

inline constexpr char kState[] = "state";
inline constexpr char kComplete[] = "complete";
inline constexpr char kSteps[] = "steps";
inline constexpr char kStatus[] = "status";
inline constexpr char kApplied[] = "applied";
inline constexpr char kContent[] = "content";
inline constexpr char kContentType[] = "content_type";
inline constexpr char kBody[] = "body";
inline constexpr char kTransforms[] = "transforms";

inline constexpr char kIdQuery[] = "id";
inline constexpr char kIndexQuery[] = "index";
inline constexpr char kIndex[] = "index";

}  // namespace tarvo::post_keys
