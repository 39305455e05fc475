/*
 * Converts bytes to hex, Base64 and base64url text and back. The decoders refuse malformed text
 * with FormatError instead of repairing it; the two Base64 variants share decodeCanonical and
 * differ only in the options they pass.
 */
#include "message_pipeline/encoding.h"

#include "message_pipeline/errors.h"

namespace tarvo {

QString toHex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

QByteArray fromHex(const QString& text) {
    if (text.size() % 2 != 0) throw FormatError("Invalid hex");
    // QByteArray::fromHex silently skips invalid characters, so they have to be caught before it
    // runs.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!ok) throw FormatError("Invalid hex");
    }
    return QByteArray::fromHex(text.toLatin1());
}

QString toBase64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

namespace {

// Decodes and re-encodes: anything but the canonical text of its bytes is refused,
// which rules out stray characters, wrong padding and non-zero trailing bits.
QByteArray decodeCanonical(const QString& text, QByteArray::Base64Options options) {
    // Must precede toLatin1, which replaces characters it cannot represent and would hide them
    // from the later checks.
    for (QChar c : text) {
        if (c.unicode() > 0x7f) throw FormatError("Invalid Base64");
    }
    const QByteArray latin = text.toLatin1();
    auto result = QByteArray::fromBase64Encoding(latin, options | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) throw FormatError("Invalid Base64");
    // Example: "AB==" yields the byte 00, which encodes back to "AA==", so the text is refused.
    if (result.decoded.toBase64(options) != latin) throw FormatError("Invalid Base64");
    return result.decoded;
}

}  // namespace

QByteArray fromBase64(const QString& text) { return decodeCanonical(text, QByteArray::Base64Encoding); }

QString toBase64Url(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray fromBase64Url(const QString& text) {
    return decodeCanonical(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace tarvo
