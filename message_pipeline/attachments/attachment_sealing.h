#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

// What file and voice attachments share: the per-attachment key and nonce,
// the additional data, the upload record and the checks of a descriptor and
// of downloaded bytes. Formats in attachment_keys.h.
namespace tarvo {

// A descriptor with its upload record. Move-only: the record carries the
// whole attachment as Base64, which must not be copied by accident.
class PreparedAttachment {
public:
    PreparedAttachment(nlohmann::ordered_json descriptor, nlohmann::ordered_json upload);
    ~PreparedAttachment();
    PreparedAttachment(PreparedAttachment&&) noexcept;
    PreparedAttachment& operator=(PreparedAttachment&&) noexcept;

    const nlohmann::ordered_json& descriptor() const;
    // Mutable, so that the caller can move the record on to ReliableClient::enqueue.
    nlohmann::ordered_json& upload();
    const nlohmann::ordered_json& upload() const;

private:
    struct Fields;
    std::unique_ptr<Fields> m_fields;
};

// Who an attachment's encryption binds it to.
struct AttachmentParties {
    QString serverIdentity;
    QString chatId;
    QString senderId;
    QString recipientId;
};

namespace attachment {

// UTF-8 of the compact JSON [label, 1, server identity, chat id, sender id,
// recipient id, attachment id].
QByteArray additionalData(std::string_view label, const AttachmentParties& parties, const QString& attachmentId);

// 32 lower-case hex characters from 16 secure random bytes.
QString newId();

// Completes descriptor (which holds its members up to "encrypted") and builds
// the upload record. When encrypting, seals plain under a fresh key and nonce
// (wiped after use, also on failure) and adds "key" and "nonce"; then adds
// "size" and "sha256" of the uploaded bytes. kind may be null for none.
PreparedAttachment finish(nlohmann::ordered_json descriptor, QByteArrayView plain, bool encrypt, std::string_view label,
                          const AttachmentParties& parties, const char* kind);

// The descriptor checks both kinds share. Throws FormatError(invalid) for a
// text over 2048 code units, no JSON object, another member count, "version",
// "id", "encrypted" or "mime" that differ, "size" outside minSize..maxSize or
// a bad "sha256"; FormatError(invalidKey) for a key or nonce of the wrong
// length. The kind's own member is left to the caller.
nlohmann::ordered_json parseDescriptor(const QString& text, bool expectEncrypted, const QString& expectedId,
                                       const char* mime, qint64 minSize, qint64 maxSize, const char* invalid,
                                       const char* invalidKey);

// True for a JSON integer from min to max; false for null, another type or 2.0.
bool isIntegerIn(const nlohmann::ordered_json* value, qint64 min, qint64 max);

// Checks count and digest (else FormatError(digestMismatch)) and decrypts when
// the descriptor says "encrypted"; a failed tag passes crypto::AuthenticationError on.
QByteArray open(QByteArray downloaded, const nlohmann::ordered_json& descriptor, std::string_view label,
                const AttachmentParties& parties, const char* digestMismatch);

}  // namespace attachment
}  // namespace tarvo
