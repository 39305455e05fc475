#pragma once

#include <QLatin1StringView>

// Wire names of the user's server-side bots: the five bot requests, the bot
// record and its processor configuration.

namespace tarvo::bot_keys {

// GET -> {"bots":[<record>,…]}; POST <create record> -> <reply>.
inline constexpr char kBotsPath[] = "/api/v1/bots";
// POST <update record or toggle record> -> <reply>.
inline constexpr char kUpdatePath[] = "/api/v1/bots/update";
// POST {"id","client_context"} -> <reply>.
inline constexpr char kRotatePath[] = "/api/v1/bots/rotate";
// POST {"id"} -> <reply>.
inline constexpr char kDeletePath[] = "/api/v1/bots/delete";

inline constexpr char kBots[] = "bots";

// Bot record, e.g. as the list answers it:
//   {"id":"0f…(32 hex)","name":"Echo","url":"https://bots.example/webhook",
//    "chat_ids":["ab…"],"all_personal_chats":false,"enabled":true,"allow_bots":false,
//    "permissions":["messages.process_incoming","audio.read"],"auto_connect":true,
//    "incoming_processor":{…},"outgoing_processor":{…},
//    "connection_pending":false,"http_status":0,"status":"connected"}
// The last three are the server's own and are never sent back.
inline constexpr char kId[] = "id";
inline constexpr char kName[] = "name";
inline constexpr char kUrl[] = "url";
inline constexpr char kChatIds[] = "chat_ids";
inline constexpr char kAllPersonalChats[] = "all_personal_chats";
inline constexpr char kEnabled[] = "enabled";
inline constexpr char kAllowBots[] = "allow_bots";
inline constexpr char kPermissions[] = "permissions";
inline constexpr char kAutoConnect[] = "auto_connect";
inline constexpr char kIncomingProcessor[] = "incoming_processor";
inline constexpr char kOutgoingProcessor[] = "outgoing_processor";
inline constexpr char kClientContext[] = "client_context";
inline constexpr char kConnectionPending[] = "connection_pending";
inline constexpr char kHttpStatus[] = "http_status";
inline constexpr char kStatus[] = "status";

// The status words the client tells apart; the server may send others.
inline constexpr char kStatusConnected[] = "connected";
inline constexpr char kStatusDelivered[] = "delivered";
inline constexpr char kStatusRetrying[] = "retrying";
inline constexpr char kStatusWaiting[] = "waiting";

// Processor configuration, keys in the order the editor writes them:
//   {"enabled":true,"url":"https://bots.example/in","timeout_ms":3000,"priority":100,
//    "all_personal_chats":false,"chat_ids":["ab…"]}
inline constexpr char kTimeoutMs[] = "timeout_ms";
inline constexpr char kPriority[] = "priority";

// Reply of create, update, rotate and delete: {"bot":{…},"token":"…","webhook_secret":"…"};
// "token" is present (not null) only when fresh credentials were issued.
inline constexpr char kBot[] = "bot";
inline constexpr char kToken[] = "token";
inline constexpr char kWebhookSecret[] = "webhook_secret";

// The credentials sheet's JSON, in this order:
//   {"api_base":"https://chat.example","bot_id":"…","api_token":"…","webhook_secret":"…"}
inline constexpr char kApiBase[] = "api_base";
inline constexpr char kBotId[] = "bot_id";
inline constexpr char kApiToken[] = "api_token";

// The eight permissions in their fixed order; the first two are the
// processing permissions.
inline constexpr char kProcessIncoming[] = "messages.process_incoming";
inline constexpr char kProcessOutgoing[] = "messages.process_outgoing";
inline constexpr const char* kPermissionKeys[] = {kProcessIncoming, kProcessOutgoing,  "contacts.create",
                                                  "chats.create",   "groups.create",   "channels.create",
                                                  "audio.read",     "communities.join"};
// Their label keys, index for index.
inline constexpr const char* kPermissionLabelKeys[] = {
    "incoming_permission", "outgoing_permission", "s209", "s210", "s211", "s212", "s213", "s214"};

}  // namespace tarvo::bot_keys

// Query keys of a bot action link that prefill the editor for a new bot, e.g.
// https://tarvohalden.app/action/bot?name=Echo&url=https%3A%2F%2Fbots.example%2Fwebhook
//   &permission=audio.read&scope=all_personal&incoming_url=…&incoming_timeout_ms=2000
namespace tarvo::bot_link_keys {
inline constexpr QLatin1StringView kName{"name"};
inline constexpr QLatin1StringView kUrl{"url"};
inline constexpr QLatin1StringView kChatId{"chat_id"};
inline constexpr QLatin1StringView kScope{"scope"};
inline constexpr QLatin1StringView kPermission{"permission"};
inline constexpr QLatin1StringView kIncomingUrl{"incoming_url"};
inline constexpr QLatin1StringView kIncomingScope{"incoming_scope"};
inline constexpr QLatin1StringView kIncomingChatId{"incoming_chat_id"};
inline constexpr QLatin1StringView kIncomingTimeout{"incoming_timeout_ms"};
inline constexpr QLatin1StringView kIncomingPriority{"incoming_priority"};
inline constexpr QLatin1StringView kOutgoingUrl{"outgoing_url"};
inline constexpr QLatin1StringView kOutgoingScope{"outgoing_scope"};
inline constexpr QLatin1StringView kOutgoingChatId{"outgoing_chat_id"};
inline constexpr QLatin1StringView kOutgoingTimeout{"outgoing_timeout_ms"};
inline constexpr QLatin1StringView kOutgoingPriority{"outgoing_priority"};
// The value of the scope keys that asks for every personal chat.
inline constexpr QLatin1StringView kAllPersonal{"all_personal"};
}  // namespace tarvo::bot_link_keys
