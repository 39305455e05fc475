#pragma once

// Server calls of a community's bot grants (bodies and answers are JSON objects).
//
// The community's bots with their latest grant; the chat id is sent encoded:
// GET  /api/v1/communities/bots?chat_id=<32 hex>
//   -> {"bots":[{"bot_id":"<32 hex>","name":"Helper","owner_id":"bob",
//                "service_origin":"https://bot.example","effective":false,
//                "grant":{"id":"<32 hex>","state":"pending","reply":true}}]}
// A grant asked for, approved or revoked; "previous_grant_id" names the grant a
// request replaces ("" for none):
// POST /api/v1/communities/bots/request
//      {"bot_id":"<32 hex>","chat_id":"<32 hex>","grant_id":"<32 hex>","previous_grant_id":"","reply":false}
// POST /api/v1/communities/bots/approve {"bot_id":"<32 hex>","chat_id":"<32 hex>","grant_id":"<32 hex>"}
// POST /api/v1/communities/bots/revoke  {"bot_id":"<32 hex>","chat_id":"<32 hex>","grant_id":"<32 hex>"}
// The user's own bots come from the bot list (bots/bot_requests.h).
namespace tarvo::group_bot_keys {

inline constexpr char kListPath[] = "/api/v1/communities/bots";
inline constexpr char kChatIdQuery[] = "chat_id";
// Followed by one of the actions below.
inline constexpr char kActionPath[] = "/api/v1/communities/bots/";
inline constexpr char kRequest[] = "request";
inline constexpr char kApprove[] = "approve";
inline constexpr char kRevoke[] = "revoke";

inline constexpr char kBots[] = "bots";
inline constexpr char kBotId[] = "bot_id";
inline constexpr char kChatId[] = "chat_id";
inline constexpr char kGrantId[] = "grant_id";
inline constexpr char kPreviousGrantId[] = "previous_grant_id";
inline constexpr char kReply[] = "reply";
inline constexpr char kName[] = "name";
inline constexpr char kOwnerId[] = "owner_id";
inline constexpr char kServiceOrigin[] = "service_origin";
inline constexpr char kEffective[] = "effective";
inline constexpr char kGrant[] = "grant";
inline constexpr char kId[] = "id";
inline constexpr char kState[] = "state";
inline constexpr char kPending[] = "pending";

}  // namespace tarvo::group_bot_keys
