#pragma once

// Server calls of the community screens (bodies and answers are JSON objects).
//
// The catalogue, page by page; "after" is the "next_cursor" of the page before
// (empty for the first), sent percent-encoded:
// GET  /api/v1/communities?after=c%3A20
//   -> {"communities":[<chat record>...],"next_cursor":"c:40","has_more":true}
// A community and its members; "id" is a 32-hex chat id:
// GET  /api/v1/communities/info?id=<32 hex>
//   -> {"chat":<chat record>,"members":[{"user_id":"bob","role":"admin"}],"group_bots_enabled":true}
// Creating and changing one; the answer is the community's chat record:
// POST /api/v1/communities/create {"id":"<32 hex>","type":"group","title":"News","description":""}
// POST /api/v1/communities/update {"id":"<32 hex>","title":"News","description":"Daily"}
// The other actions ("join", "mute", ...) are the directory's.
//
// Catalogue records are chat records with, besides the directory's fields:
// {"member_count":12,"description":"Daily news","deleted":false}
namespace tarvo::community_keys {

inline constexpr char kListPath[] = "/api/v1/communities";
inline constexpr char kAfter[] = "after";
inline constexpr char kCommunities[] = "communities";
inline constexpr char kNextCursor[] = "next_cursor";
inline constexpr char kHasMore[] = "has_more";

inline constexpr char kInfoPath[] = "/api/v1/communities/info";
inline constexpr char kIdQuery[] = "id";
inline constexpr char kChat[] = "chat";
inline constexpr char kMembers[] = "members";
inline constexpr char kGroupBotsEnabled[] = "group_bots_enabled";
inline constexpr char kUserId[] = "user_id";
inline constexpr char kRole[] = "role";
inline constexpr char kMuted[] = "muted";

// Appended to the directory's communities path.
inline constexpr char kCreate[] = "create";
inline constexpr char kUpdate[] = "update";
inline constexpr char kJoin[] = "join";
inline constexpr char kMute[] = "mute";
inline constexpr char kRoleAction[] = "role";
inline constexpr char kLeave[] = "leave";
inline constexpr char kDelete[] = "delete";

inline constexpr char kId[] = "id";
inline constexpr char kType[] = "type";
inline constexpr char kTitle[] = "title";
inline constexpr char kDescription[] = "description";
inline constexpr char kMemberCount[] = "member_count";
inline constexpr char kViewerRole[] = "viewer_role";
inline constexpr char kViewerMuted[] = "viewer_muted";
inline constexpr char kDeleted[] = "deleted";

inline constexpr char kTypeGroup[] = "group";
inline constexpr char kTypeChannel[] = "channel";
inline constexpr char kRoleOwner[] = "owner";
inline constexpr char kRoleAdmin[] = "admin";
inline constexpr char kRoleMember[] = "member";

}  // namespace tarvo::community_keys
