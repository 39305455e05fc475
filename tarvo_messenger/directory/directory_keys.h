#pragma once

// Names of the chat directory's module and of the chat records it stores.
//
// Module "directory-v1" of the account document; every key may be absent and
// then reads as an empty object ("notified" as no value):
// {"contacts":{"bob":"Bob"},
//  "chats":{"<chat id>":<chat record>},
//  "read":{"@<chat id>":12,"bob":7},
//  "unread_crypto":{"@<chat id>":{"9":true}},
//  "notified":40,
//  "deletions":{"@<chat id>":{"revision":3,"through":11}},
//  "pinned":{"bob":true},"archived":{"@<chat id>":false},"auto_images":{"@<chat id>":false}}
// Conversation keys are "@" + chat id, or the other user's id for a direct
// chat without record.
//
// Chat record, stored whole as the server sent it; the fields read here:
// {"id":"<32 hex>","type":"channel","mode":"cloud","creator_id":"alice","peer_id":"bob",
//  "title":"News","viewer_role":"member","viewer_muted":false,"viewer_joined_sequence":30}
// "type" is absent or empty for a personal chat; "viewer_role" is empty when
// the viewer has no role in the community.
namespace tarvo::directory_keys {

inline constexpr char kModule[] = "directory-v1";

inline constexpr char kContacts[] = "contacts";
inline constexpr char kChats[] = "chats";
inline constexpr char kRead[] = "read";
inline constexpr char kUnreadCrypto[] = "unread_crypto";
inline constexpr char kNotified[] = "notified";
inline constexpr char kDeletions[] = "deletions";
inline constexpr char kRevision[] = "revision";
inline constexpr char kThrough[] = "through";
inline constexpr char kPinned[] = "pinned";
inline constexpr char kArchived[] = "archived";
inline constexpr char kAutoImages[] = "auto_images";

inline constexpr char kId[] = "id";
inline constexpr char kType[] = "type";
inline constexpr char kMode[] = "mode";
inline constexpr char kCreatorId[] = "creator_id";
inline constexpr char kPeerId[] = "peer_id";
inline constexpr char kTitle[] = "title";
inline constexpr char kViewerRole[] = "viewer_role";
inline constexpr char kViewerMuted[] = "viewer_muted";
inline constexpr char kViewerJoinedSequence[] = "viewer_joined_sequence";

inline constexpr char kTypeGroup[] = "group";
inline constexpr char kTypeChannel[] = "channel";
inline constexpr char kRoleOwner[] = "owner";
inline constexpr char kRoleAdmin[] = "admin";
// Modes of a chat record that seal its messages.
inline constexpr char kModeDh[] = "dh";
inline constexpr char kModeOtp[] = "otp";
// The mode of a direct chat that has no record.
inline constexpr char kModeLegacy[] = "legacy";
// A community's peer is this prefix + chat id, as its messages' recipient.
inline constexpr char kCommunityPrefix[] = "community:";

// Server calls of the directory (bodies and answers are JSON objects):
// GET  /api/v1/chats                -> {"chats":[<chat record>...]}
// POST /api/v1/chats                   {"id":"<32 hex>","peer_id":"bob","mode":"dh","title":""}
// POST /api/v1/chats/delete            {"peer_id":"bob","chat_id":"<32 hex>"} ("chat_id" only when known)
// GET  /api/v1/chats/deletions      -> {"deletions":[{"chat_id":"<32 hex>","peer_id":"bob","revision":3,"through":11}]}
// GET  /api/v1/contacts             -> {"contacts":[{"peer_id":"bob","name":"Bob","peer_deleted":false}]}
// POST /api/v1/contacts                {"peer_id":"bob","name":"Bob"}
// POST /api/v1/contacts/delete         {"peer_id":"bob"}
// POST /api/v1/communities/<action>    {"id":"<32 hex>",...}, action one of kCommunityActions
inline constexpr char kChatsPath[] = "/api/v1/chats";
inline constexpr char kDeletionsPath[] = "/api/v1/chats/deletions";
inline constexpr char kDeleteChatPath[] = "/api/v1/chats/delete";
inline constexpr char kContactsPath[] = "/api/v1/contacts";
inline constexpr char kDeleteContactPath[] = "/api/v1/contacts/delete";
inline constexpr char kCommunitiesPath[] = "/api/v1/communities/";
// The actions the screens send; anything else never reaches a path.
inline constexpr const char* kCommunityActions[] = {"join", "leave", "delete", "mute", "role"};
inline constexpr char kActionJoin[] = "join";

inline constexpr char kChatId[] = "chat_id";
inline constexpr char kName[] = "name";
inline constexpr char kPeerDeleted[] = "peer_deleted";

}  // namespace tarvo::directory_keys
