#pragma once

// Keys of the account document and of the records it stores.
//
// Account document (compact JSON, one file per account):
// {"version":1,"cursor":42,"outbox":[<entry>...],"messages":[<record>...],"user_id":"alice",
//  "modules":{"directory-v1":{...}},"attachment_uploads":{"<id>":<upload>}}
// A new document writes its keys in this order; "modules" and
// "attachment_uploads" are appended when first needed. A loaded document
// keeps its stored order.
//
// Outbox entry, also the body of POST /api/v1/messages ("chat_id" and
// "attachment_id" only when not empty):
// {"chat_id":"<32 hex>","attachment_id":"<32 hex>","sender_id":"alice",
//  "recipient_id":"bob","client_message_id":"<32 hex>","content":<envelope>}
//
// Message record, as the server sends it and stored unchanged:
// {"id":"<sha-256 hex>","sequence":7,"sender_id":"alice","recipient_id":"community:<chat id>",
//  "chat_id":"<32 hex>","chat_type":"group","client_message_id":"<32 hex>","content":<envelope>,
//  "metadata_only":false,"created_at":"2024-05-01T10:00:00Z"}
//
// Attachment upload record, under "attachment_uploads" by its id:
// {"id":"<32 hex>","chat_id":"<32 hex or empty>","kind":"file","size":3,"sha256":"<hex>","data":"YWJj"}
namespace tarvo::account_keys {

inline constexpr char kVersion[] = "version";
inline constexpr char kCursor[] = "cursor";
inline constexpr char kOutbox[] = "outbox";
inline constexpr char kMessages[] = "messages";
inline constexpr char kUserId[] = "user_id";
inline constexpr char kModules[] = "modules";
inline constexpr char kAttachmentUploads[] = "attachment_uploads";

inline constexpr char kId[] = "id";
inline constexpr char kSequence[] = "sequence";
inline constexpr char kChatId[] = "chat_id";
inline constexpr char kChatType[] = "chat_type";
inline constexpr char kAttachmentId[] = "attachment_id";
inline constexpr char kSenderId[] = "sender_id";
inline constexpr char kRecipientId[] = "recipient_id";
inline constexpr char kClientMessageId[] = "client_message_id";
inline constexpr char kContent[] = "content";
inline constexpr char kMetadataOnly[] = "metadata_only";

// Chat types of community messages; their recipient is kCommunityPrefix + chat id.
inline constexpr char kChatTypeGroup[] = "group";
inline constexpr char kChatTypeChannel[] = "channel";
inline constexpr char kCommunityPrefix[] = "community:";

// Messages: POST sends an outbox entry; GET pages through the history:
// GET /api/v1/messages?after=41&limit=100&chats=1&communities=1[&metadata=1]
inline constexpr char kMessagesPath[] = "/api/v1/messages";
inline constexpr char kAfter[] = "after";
inline constexpr char kLimit[] = "limit";
inline constexpr char kWithChats[] = "chats";
inline constexpr char kWithCommunities[] = "communities";
inline constexpr char kMetadataOnlyQuery[] = "metadata";
inline constexpr char kQueryOn[] = "1";

// Synchronisation page: {"next_cursor":9,"messages":[...],"has_more":false}
inline constexpr char kNextCursor[] = "next_cursor";
inline constexpr char kHasMore[] = "has_more";
// Send acknowledgement: {"message":<record>}
inline constexpr char kMessage[] = "message";

}  // namespace tarvo::account_keys
