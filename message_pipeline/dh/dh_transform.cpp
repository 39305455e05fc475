/*
 * Turns one message body into a nonce followed by sealed bytes, with both public keys and the salt
 * as metadata, and back again. Both directions derive the message key from the own identity, the
 * peer key and the salt, bound to the text from context(), and authenticate the fields listed by
 * aad(). Each end rebuilds these two texts from its own message context, so a difference in a
 * single field makes opening fail.
 */
#include "message_pipeline/dh/dh_transform.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/seal_labels.h"
#include "message_pipeline/dh/dh_format.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace format = dh_format;

namespace {

constexpr qsizetype kSaltSize = 32;
constexpr qsizetype kMinSealedSize = crypto::kAesGcmNonceSize + crypto::kAesGcmTagSize;  // empty plaintext
// Sender key, recipient key and salt; decodeFor refuses metadata with more or fewer entries.
constexpr qsizetype kMetadataEntries = 3;

}  // namespace

DhTransform::DhTransform(QString chatId, DhIdentity identity, QString selfId, QString peerId, QString peerKey,
                         RandomSource random)
    : m_chatId(std::move(chatId)),
      m_identity(std::move(identity)),
      m_selfId(std::move(selfId)),
      m_peerId(std::move(peerId)),
      m_peerKey(std::move(peerKey)),
      m_random(std::move(random)) {}

QString DhTransform::id() const {
    return format::kTransformId;
}

int DhTransform::version() const {
    // The version enters both the derivation context and the additional data, so the two forms
    // never open each other's messages.
    return m_chatId.isEmpty() ? 1 : 2;
}

QCoro::Task<TransformOutput> DhTransform::encodeFor(QByteArray bytes, MessageContext context, QString contentType) {
    if (context.chatId != m_chatId || context.senderId != m_selfId || context.recipientId != m_peerId) {
        throw StateError("Wrong participants");
    }
    // Salt before nonce: fixed-source tests depend on this order.
    const QByteArray salt = m_random ? m_random(kSaltSize) : randomBytes(kSaltSize);
    const QByteArray nonce = m_random ? m_random(crypto::kAesGcmNonceSize) : randomBytes(crypto::kAesGcmNonceSize);
    Q_ASSERT(salt.size() == kSaltSize && nonce.size() == crypto::kAesGcmNonceSize);

    // These entries are returned unencrypted, but aad() covers them, so a later change to one
    // fails authentication.
    const TextMap metadata{
        {format::kSenderKey, m_identity.publicKey()},
        {format::kRecipientKey, m_peerKey},
        {format::kSalt, hexBytes(salt)},
    };
    // The parameter named context hides the member function, hence this->.
    const SecretBytes key = co_await m_identity.derive(m_peerKey, salt, this->context(context, contentType));
    const QByteArray sealed = crypto::aes256GcmSeal(key, nonce, bytes, aad(context, contentType, metadata));
    wipe(bytes);  // only our own copy; a buffer shared with the caller stays as it is
    co_return TransformOutput(nonce + sealed, metadata);
}

QCoro::Task<QByteArray> DhTransform::decodeFor(QByteArray bytes, TextMap metadata, MessageContext context,
                                               QString contentType) {
    // The size check must come before first() and sliced() below, which need at least a whole
    // nonce. A body of exactly kMinSealedSize passes and holds an empty plaintext.
    if (context.chatId != m_chatId || bytes.size() < kMinSealedSize || metadata.size() != kMetadataEntries) {
        throw FormatError("Invalid ciphertext");
    }
    const bool outgoing = context.senderId == m_selfId && context.recipientId == m_peerId;
    const bool incoming = context.senderId == m_peerId && context.recipientId == m_selfId;
    if (!outgoing && !incoming) throw StateError("Wrong participants");

    const QString& senderKey = outgoing ? m_identity.publicKey() : m_peerKey;
    const QString& recipientKey = outgoing ? m_peerKey : m_identity.publicKey();
    // The keys in the metadata are compared with the ones already held and never adopted, so a
    // message sealed under another key stops here, before any derivation.
    if (metadata.find(format::kSenderKey) != senderKey || metadata.find(format::kRecipientKey) != recipientKey) {
        throw StateError("Unverified key");
    }
    // The salt must be 64 lower-case hex characters, two for each of its 32 bytes.
    const QByteArray salt = parseHex(metadata.value(format::kSalt), kSaltSize);

    // The peer key is used in both directions: an outgoing message was sealed with the same pair
    // of keys, so the sender can open it again.
    const SecretBytes key = co_await m_identity.derive(m_peerKey, salt, this->context(context, contentType));
    const SecretBytes plaintext =
        crypto::aes256GcmOpen(key, bytes.first(crypto::kAesGcmNonceSize), bytes.sliced(crypto::kAesGcmNonceSize),
                              aad(context, contentType, metadata));
    // The pipeline takes plain QByteArray; from here the caller owns the copy.
    co_return plaintext.toByteArray();
}

QCoro::Task<QByteArray> DhTransform::decode(QByteArray) {
    throw StateError("Message context required");
    // Never reached, but it makes the function a coroutine, so the error arrives through the task
    // and not out of the call itself.
    co_return QByteArray();
}

QString DhTransform::context(const MessageContext& message, const QString& contentType) const {
    // A JSON array keeps the borders between fields: the ids "a", "bc" and "ab", "c" give
    // different texts, while plain joining would give "abc" for both.
    ordered_json parts = ordered_json::array();
    parts.push_back(toStd(message.senderId));
    parts.push_back(toStd(message.recipientId));
    parts.push_back(toStd(message.clientMessageId));
    parts.push_back(toStd(contentType));
    if (!m_chatId.isEmpty()) parts.push_back(toStd(m_chatId));
    return QString::fromLatin1(seal_labels::kDhContext.data(), static_cast<qsizetype>(seal_labels::kDhContext.size())) +
           QString::number(version()) + QLatin1Char(':') + jsonText(parts);
}

// Both ends must produce identical bytes, so element order and JSON types are part of the message
// format. The version is a number here; writing it as a string would make existing messages fail
// to open.
QByteArray DhTransform::aad(const MessageContext& message, const QString& contentType, const TextMap& metadata) const {
    ordered_json parts = ordered_json::array();
    parts.push_back(std::string(seal_labels::kDhEnvelope));
    parts.push_back(1);
    parts.push_back(toStd(format::kTransformId));
    parts.push_back(version());
    parts.push_back(toStd(message.senderId));
    parts.push_back(toStd(message.recipientId));
    parts.push_back(toStd(message.clientMessageId));
    parts.push_back(toStd(contentType));
    parts.push_back(toStd(metadata.value(format::kSenderKey)));
    parts.push_back(toStd(metadata.value(format::kRecipientKey)));
    parts.push_back(toStd(metadata.value(format::kSalt)));
    if (!m_chatId.isEmpty()) parts.push_back(toStd(m_chatId));
    return jsonBytes(parts);
}

}  // namespace tarvo
