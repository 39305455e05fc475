#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>
#include <functional>

#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/pipeline/message_transform.h"

namespace tarvo {

// Seals one message with one row of a pad: the message framed to 4100 bytes,
// XORed with the row's pad bytes and authenticated with HMAC-SHA256 under the
// row's MAC key. Sealed bytes: cipher (4100) || MAC (32), whatever the length.
class OtpTransform : public ContextualMessageTransform {
public:
    // Supplies the row for an outgoing message.
    using Reserve = std::function<QCoro::Task<qint64>(MessageContext context)>;
    // Records an opened row; fails when the row may not be opened. tag is
    // "<sender id>:<client message id>", digest the lower-case hex SHA-256 of
    // MAC header, cipher and MAC.
    using Consume = std::function<QCoro::Task<void>(int direction, qint64 row, QString tag, QString digest)>;

    static constexpr char kId[] = "tarvo-otp";
    static constexpr int kVersion = 1;
    static constexpr qsizetype kMaxMessageBytes = 4096;
    static constexpr qsizetype kSealedBytes = OtpPad::kRowBytes;

    OtpTransform(OtpPad pad, Reserve reserve, Consume consume);

    QString id() const override;
    int version() const override;
    const OtpPad& pad() const { return m_pad; }

    // Always fails: a pad seal cannot be opened without its context.
    QCoro::Task<QByteArray> decode(QByteArray bytes) override;

    // Throws StateError("OTP limit: 4096 bytes") before reserving, the pad's
    // errors, and the reserve callback's failure unchanged.
    QCoro::Task<TransformOutput> encodeFor(QByteArray bytes, MessageContext context, QString contentType) override;

    // Throws StateError ("Invalid OTP envelope", "Invalid row", "Invalid OTP
    // authentication", "Invalid OTP payload"), the pad's errors and the
    // consume callback's failure unchanged.
    QCoro::Task<QByteArray> decodeFor(QByteArray bytes, TextMap metadata, MessageContext context,
                                      QString contentType) override;

private:
    // The bytes the MAC covers before the cipher: a compact JSON array of
    // what the seal binds (transform, pad, chat, direction, row, parties,
    // message id, content type).
    QByteArray header(const MessageContext& context, const QString& contentType, int direction, qint64 row) const;

    const OtpPad m_pad;
    const Reserve m_reserve;
    const Consume m_consume;
};

}  // namespace tarvo
