#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/encoding/text_map.h"

namespace tarvo {

// A message before sealing or after opening: bytes (UTF-8 for text) and a
// content type such as "text/plain; charset=utf-8".
class MessageDraft {
public:
    MessageDraft() = default;
    MessageDraft(QByteArray bytes, QString contentType);

    const QByteArray& bytes() const { return m_bytes; }
    const QString& contentType() const { return m_contentType; }
    // The bytes as strict UTF-8. Throws FormatError on malformed input.
    QString text() const;

private:
    QByteArray m_bytes;
    QString m_contentType;
};

// Who sends what to whom; transforms bind these into their seals.
struct MessageContext {
    QString chatId;  // 32 lower-case hex characters, or empty for a direct chat without a record
    QString senderId;
    QString recipientId;
    QString clientMessageId;

    bool operator==(const MessageContext&) const = default;
};

// What a transform produced: the new payload and the metadata for its descriptor.
class TransformOutput {
public:
    TransformOutput() = default;
    TransformOutput(QByteArray bytes, TextMap metadata);

    const QByteArray& bytes() const { return m_bytes; }
    const TextMap& metadata() const { return m_metadata; }

private:
    QByteArray m_bytes;
    TextMap m_metadata;
};

// One applied transform, as listed in an envelope in the order applied.
struct TransformDescriptor {
    QString id;
    qint64 version = 0;
    TextMap metadata;

    // From {"id", "version", "metadata"}; a missing "metadata" is empty.
    // Throws FormatError on a missing key or a wrong type.
    static TransformDescriptor fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const TransformDescriptor&) const = default;
};

// The stored and sent form of a message's content.
struct MessageEnvelope {
    qint64 version = 1;
    QString contentType;
    QString body;  // standard Base64 with padding of the final payload
    QList<TransformDescriptor> transforms;

    // From {"version", "content_type", "body", "transforms"}; a missing
    // "transforms" is empty, unknown keys are ignored. Throws FormatError on
    // a missing key or a wrong type.
    static MessageEnvelope fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const MessageEnvelope&) const = default;
};

}  // namespace tarvo
