#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>

#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/dh/dh_key_text.h"
#include "message_pipeline/pipeline/message_transform.h"

namespace tarvo {

// Seals one message for one peer: ECDH on P-256, HKDF-SHA256, AES-256-GCM. The
// seal binds sender, recipient, client message id, content type and (version 2)
// the chat id, so a body moved to another message, chat or type fails to open.
// Built per message; holds no changing state.
class DhTransform : public ContextualMessageTransform {
public:
    // chatId is the server chat id, or empty for a direct conversation without one.
    // random is for tests; empty means the secure generator.
    DhTransform(QString chatId, DhIdentity identity, QString selfId, QString peerId, QString peerKey,
                RandomSource random = {});

    const QString& chatId() const { return m_chatId; }
    const DhIdentity& identity() const { return m_identity; }
    const QString& selfId() const { return m_selfId; }
    const QString& peerId() const { return m_peerId; }
    // The public key text the peer is taken to hold.
    const QString& peerKey() const { return m_peerKey; }

    QString id() const override;
    // 2 with a chat id, 1 without.
    int version() const override;

    // Throws StateError("Wrong participants") when the context is not from us to the peer.
    QCoro::Task<TransformOutput> encodeFor(QByteArray bytes, MessageContext context, QString contentType) override;
    // Opens our outgoing or the peer's incoming message. Throws FormatError("Invalid
    // ciphertext"), StateError("Wrong participants"), StateError("Unverified key"),
    // FormatError("Invalid encoding"), crypto::AuthenticationError.
    QCoro::Task<QByteArray> decodeFor(QByteArray bytes, TextMap metadata, MessageContext context,
                                      QString contentType) override;
    // Always throws StateError("Message context required").
    QCoro::Task<QByteArray> decode(QByteArray bytes) override;

private:
    // Seal context text: label, version, ":", JSON [sender, recipient, client message id, content type(, chat id)].
    QString context(const MessageContext& message, const QString& contentType) const;
    // Additional data: JSON [label, 1, id, version, sender, recipient, client message id,
    // content type, sender key, recipient key, salt(, chat id)].
    QByteArray aad(const MessageContext& message, const QString& contentType, const TextMap& metadata) const;

    QString m_chatId;
    DhIdentity m_identity;
    QString m_selfId;
    QString m_peerId;
    QString m_peerKey;
    RandomSource m_random;
};

}  // namespace tarvo
