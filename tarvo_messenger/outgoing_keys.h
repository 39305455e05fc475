#pragma once

// Wire names of the server-side preparation of outgoing messages.
//
// POST /api/v1/messages/prepare-outgoing, keys in this order:
//   {"request_id":"<32 hex>","message":{"sender_id":"alice","recipient_id":"bob",
//    "chat_id":"<32 hex>","client_message_id":"<32 hex>","content":{"version":1,
//    "content_type":"text/plain; charset=utf-8","body":"<Base64>","transforms":[]}}}
// Answer: {"status":"ready","processing_id":"<64 hex>","result":{"version":1,
//   "transforms":[],"content_type":"text/plain","body":"<Base64>"}}
namespace tarvo::outgoing_keys {

inline constexpr char kPreparePath[] = "/api/v1/messages/prepare-outgoing";

inline constexpr char kRequestId[] = "request_id";
inline constexpr char kMessage[] = "message";
inline constexpr char kSenderId[] = "sender_id";
inline constexpr char kRecipientId[] = "recipient_id";
inline constexpr char kChatId[] = "chat_id";
inline constexpr char kClientMessageId[] = "client_message_id";
inline constexpr char kContent[] = "content";
inline constexpr char kVersion[] = "version";
inline constexpr char kContentType[] = "content_type";
inline constexpr char kBody[] = "body";
inline constexpr char kTransforms[] = "transforms";

inline constexpr char kStatus[] = "status";
inline constexpr char kProcessingId[] = "processing_id";
inline constexpr char kResult[] = "result";
inline constexpr char kNotRequired[] = "not_required";
inline constexpr char kReady[] = "ready";

}  // namespace tarvo::outgoing_keys
