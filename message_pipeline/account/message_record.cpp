#include "message_pipeline/account/message_record.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/identifiers.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/pipeline/envelope_keys.h"

namespace tarvo::message_record {

using nlohmann::ordered_json;
namespace keys = account_keys;

namespace {

const std::string* textPointer(const ordered_json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

QString text(const ordered_json& record, const char* key) {
    const std::string* value = textPointer(record, key);
    return value ? fromStd(*value) : QString();
}

std::optional<QString> optionalText(const ordered_json& record, const char* key) {
    const std::string* value = textPointer(record, key);
    if (!value) return std::nullopt;
    return fromStd(*value);
}

bool hasText(const ordered_json& record, const char* key, const std::string& expected) {
    const std::string* value = textPointer(record, key);
    return value && *value == expected;
}

bool hasText(const ordered_json& record, const char* key, const QString& expected) {
    const std::string* value = textPointer(record, key);
    return value && fromStd(*value) == expected;
}

std::optional<qint64> sequence(const ordered_json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(keys::kSequence);
    if (it == record.end() || !isJsonInteger(*it)) return std::nullopt;
    try {
        return asInt(*it, keys::kSequence);
    } catch (const FormatError&) {
        return std::nullopt;  // beyond 64 bits
    }
}

QString messageId(const QString& senderId, const QString& clientMessageId) {
    return toHex(crypto::sha256(utf8Bytes(senderId + QChar(u'\0') + clientMessageId)));
}

ChatKey conversationKey(const ordered_json& record, const QString& ownUserId) {
    const QString chatId = text(record, keys::kChatId);
    if (!chatId.isEmpty()) return ChatKey::forChat(chatId);
    const QString sender = text(record, keys::kSenderId);
    return ChatKey::fromText(sender == ownUserId ? text(record, keys::kRecipientId) : sender);
}

bool isCommunity(const ordered_json& record) {
    const QString chatType = text(record, keys::kChatType);
    const QString chatId = text(record, keys::kChatId);
    return (chatType == QLatin1String(keys::kChatTypeGroup) || chatType == QLatin1String(keys::kChatTypeChannel)) &&
           isValidHexId(chatId) && text(record, keys::kRecipientId) == QLatin1String(keys::kCommunityPrefix) + chatId;
}

bool isVisibleTo(const ordered_json& record, const QString& ownUserId) {
    return hasText(record, keys::kSenderId, ownUserId) || hasText(record, keys::kRecipientId, ownUserId) ||
           isCommunity(record);
}

bool hasTransform(const ordered_json& record, const std::string& transformId) {
    if (!record.is_object()) return false;
    const auto content = record.find(keys::kContent);
    if (content == record.end() || !content->is_object()) return false;
    const auto transforms = content->find(envelope_keys::kTransforms);
    if (transforms == content->end() || !transforms->is_array()) return false;
    for (const ordered_json& descriptor : *transforms) {
        if (hasText(descriptor, envelope_keys::kId, transformId)) return true;
    }
    return false;
}

QString mainContentType(const QString& contentType) {
    return contentType.section(u';', 0, 0).trimmed().toLower();
}

bool isTextContentType(const QString& contentType) {
    const QString type = mainContentType(contentType);
    return type == u"text/plain" || type == u"text/markdown";
}

}  // namespace tarvo::message_record
