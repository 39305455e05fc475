#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "message_pipeline/account/chat_key.h"

namespace tarvo {

class StoredMessage;

// Lenient reads of a stored message record (format in account_keys.h). The
// history holds whatever the server sent, so a missing field, a null or a
// value of another type reads as "nothing" here; none of these throw.
namespace message_record {

// Each read has a twin for a record as the account document stores it,
// which says the same without parsing the record.

// The text under key; empty when missing or not a text.
QString text(const nlohmann::ordered_json& record, const char* key);
QString text(const StoredMessage& record, const char* key);
// The text under key; nullopt when missing or not a text.
std::optional<QString> optionalText(const nlohmann::ordered_json& record, const char* key);
std::optional<QString> optionalText(const StoredMessage& record, const char* key);
// True when the text under key is exactly expected (UTF-8 compare, no copy).
bool hasText(const nlohmann::ordered_json& record, const char* key, const std::string& expected);
bool hasText(const nlohmann::ordered_json& record, const char* key, const QString& expected);
bool hasText(const StoredMessage& record, const char* key, const std::string& expected);
bool hasText(const StoredMessage& record, const char* key, const QString& expected);

// "sequence" when it is an integer that fits 64 bits, else nullopt.
std::optional<qint64> sequence(const nlohmann::ordered_json& record);
std::optional<qint64> sequence(const StoredMessage& record);

// The id the server gives a message: hex SHA-256 of sender, U+0000 and client message id.
QString messageId(const QString& senderId, const QString& clientMessageId);

// The conversation the record or outbox entry belongs to: "@" + chat id when
// it has one, else the other user (the recipient when the own user sent it).
ChatKey conversationKey(const nlohmann::ordered_json& record, const QString& ownUserId);
ChatKey conversationKey(const StoredMessage& record, const QString& ownUserId);

// A group or channel message: "chat_type" group or channel, a valid hex
// "chat_id" and "recipient_id" "community:" + chat id.
bool isCommunity(const nlohmann::ordered_json& record);
bool isCommunity(const StoredMessage& record);

// Sent by or to the own user, or a community message.
bool isVisibleTo(const nlohmann::ordered_json& record, const QString& ownUserId);
bool isVisibleTo(const StoredMessage& record, const QString& ownUserId);

// True when the envelope under "content" lists a transform with this id.
bool hasTransform(const nlohmann::ordered_json& record, const std::string& transformId);
bool hasTransform(const StoredMessage& record, const std::string& transformId);

// The content type without parameters, trimmed and in lower case.
QString mainContentType(const QString& contentType);
// "text/plain" and "text/markdown" (any parameters) are shown as text.
bool isTextContentType(const QString& contentType);

}  // namespace message_record
}  // namespace tarvo
