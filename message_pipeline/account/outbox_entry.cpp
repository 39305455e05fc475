/*
 * Builds the JSON entry that waits in the outbox for sending, and later holds the server's answer
 * against that same entry before its record is handed back. The two functions share the rule for
 * messages outside a chat: the first leaves the chat id out, and the second reads a missing one as
 * empty.
 */
#include "message_pipeline/account/outbox_entry.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/pipeline/message_types.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = account_keys;

namespace {

// The text under key; empty when missing or null; nullopt for another type.
std::optional<QString> echoed(const ordered_json& record, const char* key) {
    // Another type stays distinct from "missing": a chat id sent as the number 5 must not pass for
    // a message without a chat.
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return QString();
    if (!it->is_string()) return std::nullopt;
    return fromStd(it->get_ref<const std::string&>());
}

bool hasText(const ordered_json& record, const char* key, const QString& expected) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() && fromStd(it->get_ref<const std::string&>()) == expected;
}

}  // namespace

// Only the chat and attachment ids are optional; the other keys are written even when their text
// is empty.
ordered_json makeOutboxEntry(const MessageContext& parties, const QString& attachmentId,
                             const MessageEnvelope& envelope) {
    ordered_json entry = ordered_json::object();
    if (!parties.chatId.isEmpty()) entry[keys::kChatId] = toStd(parties.chatId);
    if (!attachmentId.isEmpty()) entry[keys::kAttachmentId] = toStd(attachmentId);
    entry[keys::kSenderId] = toStd(parties.senderId);
    entry[keys::kRecipientId] = toStd(parties.recipientId);
    entry[keys::kClientMessageId] = toStd(parties.clientMessageId);
    entry[keys::kContent] = envelope.toJson();
    return entry;
}

ordered_json acknowledgedRecord(const ordered_json& answer, const ordered_json& entry, const QString& ownUserId) {
    auto message = answer.find(keys::kMessage);
    if (message == answer.end() || !message->is_object()) throw TypeError("Send acknowledgement is not an object");
    const ordered_json& record = *message;
    const auto chatId = echoed(record, keys::kChatId);
    // For an entry without a chat id, an answer with a null, missing or empty one matches, and an
    // answer naming a chat does not. The sender is compared with the own user id, not with the
    // entry's sender.
    const bool matches = hasText(record, keys::kSenderId, ownUserId) &&
                         hasText(record, keys::kRecipientId, requireString(entry, keys::kRecipientId)) &&
                         hasText(record, keys::kClientMessageId, requireString(entry, keys::kClientMessageId)) &&
                         chatId && *chatId == echoed(entry, keys::kChatId).value_or(QString());
    if (!matches) throw StateError("Unexpected send acknowledgement");
    return record;
}

}  // namespace tarvo
