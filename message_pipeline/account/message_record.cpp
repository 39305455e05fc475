/*
 * Answers questions about one message record: a field's text, its sequence, its conversation and
 * whether the own user may see it. Records come as parsed JSON or as StoredMessage, and the two
 * textView overloads are where the kinds part; the templates above them hold the rules once, so
 * both kinds get the same answer. The public functions pass their record on to those templates.
 * Sequence and transforms take another path: JSON is walked here, while a StoredMessage is asked
 * directly. Nothing here keeps state, so calls may come in any order.
 */
#include "message_pipeline/account/message_record.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/stored_message.h"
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

// The view borrows the record's own string, so it must not outlive the record or a change to it.
// The type is tested before get_ref, which throws on a value that is not a string.
std::optional<std::string_view> textView(const ordered_json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

std::optional<std::string_view> textView(const StoredMessage& record, const char* key) {
    return record.text(key);
}

// The size is passed along because a view need not end in a zero byte.
QString fromView(std::string_view view) {
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

// The reads below are written once for both kinds of record.
template <typename Record>
QString textOf(const Record& record, const char* key) {
    const auto value = textView(record, key);
    return value ? fromView(*value) : QString();
}

template <typename Record>
std::optional<QString> optionalTextOf(const Record& record, const char* key) {
    const auto value = textView(record, key);
    if (!value) return std::nullopt;
    return fromView(*value);
}

// A missing key matches nothing, not even an empty expected text, whereas textOf reads both as
// empty.
template <typename Record>
bool hasTextOf(const Record& record, const char* key, const std::string& expected) {
    const auto value = textView(record, key);
    return value && *value == expected;
}

template <typename Record>
bool hasTextOf(const Record& record, const char* key, const QString& expected) {
    const auto value = textView(record, key);
    return value && fromView(*value) == expected;
}

// A chat id that is not empty decides alone; its form is not checked here. Without one, for own
// user "a", a record from "a" to "b" and one from "b" to "a" both give "b", so the two directions
// land in one conversation.
template <typename Record>
ChatKey conversationKeyOf(const Record& record, const QString& ownUserId) {
    const QString chatId = textOf(record, keys::kChatId);
    if (!chatId.isEmpty()) return ChatKey::forChat(chatId);
    const QString sender = textOf(record, keys::kSenderId);
    return ChatKey::fromText(sender == ownUserId ? textOf(record, keys::kRecipientId) : sender);
}

// The three fields must agree. A group record whose recipient is a plain user id fails here, and
// is then visible only if the own user sent or received it.
template <typename Record>
bool isCommunityOf(const Record& record) {
    const QString chatType = textOf(record, keys::kChatType);
    const QString chatId = textOf(record, keys::kChatId);
    return (chatType == QLatin1String(keys::kChatTypeGroup) || chatType == QLatin1String(keys::kChatTypeChannel)) &&
           isValidHexId(chatId) && textOf(record, keys::kRecipientId) == QLatin1String(keys::kCommunityPrefix) + chatId;
}

template <typename Record>
bool isVisibleToOf(const Record& record, const QString& ownUserId) {
    return hasTextOf(record, keys::kSenderId, ownUserId) || hasTextOf(record, keys::kRecipientId, ownUserId) ||
           isCommunityOf(record);
}

}  // namespace

QString text(const ordered_json& record, const char* key) {
    return textOf(record, key);
}

QString text(const StoredMessage& record, const char* key) {
    return textOf(record, key);
}

std::optional<QString> optionalText(const ordered_json& record, const char* key) {
    return optionalTextOf(record, key);
}

std::optional<QString> optionalText(const StoredMessage& record, const char* key) {
    return optionalTextOf(record, key);
}

bool hasText(const ordered_json& record, const char* key, const std::string& expected) {
    return hasTextOf(record, key, expected);
}

bool hasText(const ordered_json& record, const char* key, const QString& expected) {
    return hasTextOf(record, key, expected);
}

bool hasText(const StoredMessage& record, const char* key, const std::string& expected) {
    return hasTextOf(record, key, expected);
}

bool hasText(const StoredMessage& record, const char* key, const QString& expected) {
    return hasTextOf(record, key, expected);
}

// A JSON integer can be larger than qint64 holds. asInt reports that with a FormatError, which is
// turned into nullopt so that this read does not throw like the strict ones.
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

std::optional<qint64> sequence(const StoredMessage& record) {
    return record.sequence();
}

// The separator keeps the two ids apart: without it "ab" with "c" and "a" with "bc" would hash the
// same bytes and give one id to two messages.
QString messageId(const QString& senderId, const QString& clientMessageId) {
    return toHex(crypto::sha256(utf8Bytes(senderId + QChar(u'\0') + clientMessageId)));
}

ChatKey conversationKey(const ordered_json& record, const QString& ownUserId) {
    return conversationKeyOf(record, ownUserId);
}

ChatKey conversationKey(const StoredMessage& record, const QString& ownUserId) {
    return conversationKeyOf(record, ownUserId);
}

bool isCommunity(const ordered_json& record) {
    return isCommunityOf(record);
}

bool isCommunity(const StoredMessage& record) {
    return isCommunityOf(record);
}

bool isVisibleTo(const ordered_json& record, const QString& ownUserId) {
    return isVisibleToOf(record, ownUserId);
}

bool isVisibleTo(const StoredMessage& record, const QString& ownUserId) {
    return isVisibleToOf(record, ownUserId);
}

// Each level is checked for its kind before the next is entered. A list element that is not an
// object is passed over, since hasText answers false for it, and the search goes on with the next.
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

bool hasTransform(const StoredMessage& record, const std::string& transformId) {
    return record.hasTransform(transformId);
}

// "Text/Plain ; charset=utf-8" is cut at the first semicolon to "Text/Plain ", then trimmed and
// lowered to "text/plain". Without a semicolon the whole text is kept.
QString mainContentType(const QString& contentType) {
    return contentType.section(u';', 0, 0).trimmed().toLower();
}

bool isTextContentType(const QString& contentType) {
    const QString type = mainContentType(contentType);
    return type == u"text/plain" || type == u"text/markdown";
}

}  // namespace tarvo::message_record
