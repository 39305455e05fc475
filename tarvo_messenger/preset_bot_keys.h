#pragma once

// Wire and storage names of the built-in preset bot: the bot requests it uses
// and its decision module in the account document.

namespace tarvo::preset_bot_keys {

// GET -> {"bots":[{"id":"…","name":"Quillmate","url":"https://…/webhook",…}]}
// POST, keys in this order; the answer is not read (409: the id exists already):
//   {"id":"<32 hex>","name":"Quillmate","url":"https://…/webhook","enabled":true,
//    "auto_connect":true,"all_personal_chats":false,"allow_bots":false,"chat_ids":[],
//    "permissions":["contacts.create",…],"client_context":{"app":"Tarvo Halden",…}}
inline constexpr char kBotsPath[] = "/api/v1/bots";
inline constexpr char kBots[] = "bots";
inline constexpr char kId[] = "id";
inline constexpr char kName[] = "name";
inline constexpr char kUrl[] = "url";
inline constexpr char kEnabled[] = "enabled";
inline constexpr char kAutoConnect[] = "auto_connect";
inline constexpr char kAllPersonalChats[] = "all_personal_chats";
inline constexpr char kAllowBots[] = "allow_bots";
inline constexpr char kChatIds[] = "chat_ids";
inline constexpr char kPermissions[] = "permissions";
inline constexpr char kClientContext[] = "client_context";

// The six ordinary permissions, in their fixed order; the preset bot asks for
// exactly these, never for message processing.
inline constexpr const char* kOrdinaryPermissions[] = {"contacts.create", "chats.create", "groups.create",
                                                       "channels.create", "audio.read",   "communities.join"};

// Module "preset-bot-<lower-case SHA-256 hex of the UTF-8 webhook URL>", written
// whole once decided: {"installed":true} or {"declined":true}.
inline constexpr char kModulePrefix[] = "preset-bot-";
inline constexpr char kInstalled[] = "installed";
inline constexpr char kDeclined[] = "declined";

// The server answers a create of an existing id with this status.
inline constexpr int kConflictStatus = 409;

}  // namespace tarvo::preset_bot_keys
