/*
 * Seals a message with one pad row and opens it again. encodeFor settles the direction, awaits a
 * row number from the reserve callback, then frames, XORs and authenticates, and names the row in
 * the metadata. decodeFor goes the other way: envelope, MAC, payload, and last the consume
 * callback. Both sides rebuild the authenticated header from their own context, so its fields must
 * agree exactly. The pad is immutable, so any record of used rows has to live behind the two
 * callbacks.
 */
#include "message_pipeline/otp/otp_transform.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/otp/otp_keys.h"

namespace tarvo {

namespace keys = otp_keys;

namespace {

constexpr qsizetype kFrameBytes = OtpPad::kPadBytes;
// The length prefix and the longest message, 4 + 4096, fill the 4100-byte frame exactly.
constexpr qsizetype kLengthBytes = 4;

// The row's MAC key as the HMAC wrapper takes it.
SecretBytes macKeyOf(QByteArrayView row) {
    const QByteArrayView key = row.sliced(OtpPad::kPadBytes);
    return SecretBytes(key.data(), key.size());
}

// out[i] = a[i] ^ b[i] for the frame's length.
void xorFrame(const unsigned char* a, const char* b, unsigned char* out) {
    for (qsizetype i = 0; i < kFrameBytes; ++i) out[i] = a[i] ^ static_cast<unsigned char>(b[i]);
}

QByteArray concat(std::initializer_list<QByteArrayView> parts) {
    qsizetype size = 0;
    for (const auto& part : parts) size += part.size();
    QByteArray out;
    out.reserve(size);
    for (const auto& part : parts) out.append(part);
    return out;
}

[[noreturn]] void invalidEnvelope() {
    throw StateError("Invalid OTP envelope");
}

// "start_row" in its canonical decimal form only: no sign, no leading zeros,
// no blanks; zero and negative rows get past here and fail as "Invalid row".
qint64 canonicalRow(const QString& text) {
    bool ok = false;
    const qint64 row = text.toLongLong(&ok, 10);
    // Printing the number back exposes other spellings: "017" reads as 17, prints as "17" and is
    // refused.
    if (!ok || QString::number(row) != text) invalidEnvelope();
    return row;
}

}  // namespace

OtpTransform::OtpTransform(OtpPad pad, Reserve reserve, Consume consume)
    : m_pad(std::move(pad)), m_reserve(std::move(reserve)), m_consume(std::move(consume)) {}

QString OtpTransform::id() const {
    return QString::fromLatin1(kId);
}

int OtpTransform::version() const {
    return kVersion;
}

QCoro::Task<QByteArray> OtpTransform::decode(QByteArray) {
    throw StateError("Context required");
    // Never reached, but it makes this function a coroutine, so the exception is kept in the task
    // and surfaces when that is awaited.
    co_return {};
}

QByteArray OtpTransform::header(const MessageContext& context, const QString& contentType, int direction,
                                qint64 row) const {
    // The order, the number or string type of each entry and the compact dump are all under the
    // MAC, so changing any of them makes existing messages fail to open. JSON quoting keeps
    // neighbours apart: "a","bc" cannot be read as "ab","c".
    const auto array = nlohmann::ordered_json::array({
        kId,
        kVersion,
        m_pad.server().toStdString(),
        m_pad.id().toStdString(),
        context.chatId.toStdString(),
        direction,
        row,
        1,
        context.senderId.toStdString(),
        context.recipientId.toStdString(),
        context.clientMessageId.toStdString(),
        contentType.toStdString(),
    });
    return QByteArray::fromStdString(array.dump());
}

QCoro::Task<TransformOutput> OtpTransform::encodeFor(QByteArray bytes, MessageContext context, QString contentType) {
    if (bytes.size() > kMaxMessageBytes) throw StateError("OTP limit: 4096 bytes");
    // Settled before the reservation, so a context that does not fit the pad fails without asking
    // for a row.
    const int direction = m_pad.direction(context);
    // Named before awaiting: GCC 12 may destroy temporaries of a co_await
    // expression twice.
    QCoro::Task<qint64> reservation = m_reserve(context);
    // The parameters are by value and survive the wait, but m_pad is reached through this: the
    // transform must outlive the task.
    const qint64 row = co_await std::move(reservation);
    const QByteArrayView padRow = m_pad.row(direction, row);

    QByteArray sealed(kSealedBytes, Qt::Uninitialized);
    {
        SecretBytes frame(kFrameBytes);  // zeros, wiped when it goes
        // Big-endian: 300 bytes give 00 00 01 2C, the message takes bytes 4 to 303, and bytes 304
        // to 4099 stay zero.
        const auto length = static_cast<quint32>(bytes.size());
        frame.data()[0] = static_cast<unsigned char>(length >> 24);
        frame.data()[1] = static_cast<unsigned char>(length >> 16);
        frame.data()[2] = static_cast<unsigned char>(length >> 8);
        frame.data()[3] = static_cast<unsigned char>(length);
        std::memcpy(frame.data() + kLengthBytes, bytes.constData(), static_cast<size_t>(bytes.size()));
        xorFrame(frame.data(), padRow.data(), reinterpret_cast<unsigned char*>(sealed.data()));
    }
    const QByteArrayView cipher = QByteArrayView(sealed).first(kFrameBytes);
    // The MAC covers the cipher, not the message, so decodeFor can check it before decrypting. The
    // header temporary lives until the whole expression ends, which keeps its view in the list
    // valid.
    const QByteArray mac =
        crypto::hmacSha256(macKeyOf(padRow), concat({header(context, contentType, direction, row), cipher}));
    std::memcpy(sealed.data() + kFrameBytes, mac.constData(), static_cast<size_t>(mac.size()));

    TextMap metadata;
    metadata.insert(QString::fromLatin1(keys::kPadId), m_pad.id());
    metadata.insert(QString::fromLatin1(keys::kDirection), QString::number(direction));
    metadata.insert(QString::fromLatin1(keys::kStartRow), QString::number(row));
    metadata.insert(QString::fromLatin1(keys::kRowCount), QStringLiteral("1"));
    co_return TransformOutput(sealed, metadata);
}

QCoro::Task<QByteArray> OtpTransform::decodeFor(QByteArray bytes, TextMap metadata, MessageContext context,
                                                QString contentType) {
    const int direction = m_pad.direction(context);

    const auto entry = [&metadata](const char* key) { return metadata.find(QString::fromLatin1(key)); };
    const auto padId = entry(keys::kPadId);
    const auto directionText = entry(keys::kDirection);
    const auto rowCount = entry(keys::kRowCount);
    const auto startRow = entry(keys::kStartRow);
    // An absent entry compares unequal, so four matching keys and a size of 4 rule out extras.
    // startRow has nothing to be compared with and is tested by itself before it is dereferenced.
    if (metadata.size() != 4 || padId != m_pad.id() || directionText != QString::number(direction) ||
        rowCount != QStringLiteral("1") || !startRow) {
        invalidEnvelope();
    }
    const qint64 row = canonicalRow(*startRow);
    // The slices below rely on this exact size: 4100 cipher bytes leave 32 for the MAC.
    if (bytes.size() != kSealedBytes) invalidEnvelope();
    const QByteArrayView padRow = m_pad.row(direction, row);

    const QByteArrayView cipher = QByteArrayView(bytes).first(kFrameBytes);
    const QByteArrayView mac = QByteArrayView(bytes).sliced(kFrameBytes);
    const QByteArray macHeader = header(context, contentType, direction, row);
    const QByteArray expected = crypto::hmacSha256(macKeyOf(padRow), concat({macHeader, cipher}));
    if (!crypto::constantTimeEquals(expected, mac)) throw StateError("Invalid OTP authentication");

    SecretBytes frame(kFrameBytes);  // wiped on every way out, failures included
    xorFrame(reinterpret_cast<const unsigned char*>(cipher.data()), padRow.data(), frame.data());
    const unsigned char* f = frame.data();
    const quint32 length = (quint32(f[0]) << 24) | (quint32(f[1]) << 16) | (quint32(f[2]) << 8) | quint32(f[3]);
    // The prefix can hold any 32-bit value; this bound keeps the tail scan and the final copy
    // inside the frame.
    if (length > kMaxMessageBytes) throw StateError("Invalid OTP payload");
    unsigned char tail = 0;
    // For a length of 300 this covers bytes 304 to 4099; at 4096 it starts at 4100 and does not
    // run.
    for (qsizetype i = kLengthBytes + length; i < kFrameBytes; ++i) tail |= f[i];
    if (tail != 0) throw StateError("Invalid OTP payload");

    const QString tag = context.senderId + u':' + context.clientMessageId;
    const QString digest = toHex(crypto::sha256(concat({macHeader, cipher, mac})));
    // Called only after every check has passed, so a message that fails them records no row. The
    // plaintext is returned only once this succeeds.
    QCoro::Task<void> consumption = m_consume(direction, row, tag, digest);
    co_await std::move(consumption);
    co_return QByteArray(reinterpret_cast<const char*>(frame.data()) + kLengthBytes, length);
}

}  // namespace tarvo
