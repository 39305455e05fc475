#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tarvo {

// Lower-case hex of bytes.
QString toHex(const QByteArray& bytes);
// Strict hex: even length, 0-9 a-f A-F only. Throws FormatError("Invalid hex").
QByteArray fromHex(const QString& text);

// Standard Base64 with padding (RFC 4648 section 4).
QString toBase64(const QByteArray& bytes);
// Strict: only the canonical padded form is accepted. Throws FormatError("Invalid Base64").
QByteArray fromBase64(const QString& text);

// base64url without padding (RFC 4648 section 5), as in JSON Web Keys.
QString toBase64Url(const QByteArray& bytes);
// Strict: no padding, canonical form only. Throws FormatError("Invalid Base64").
QByteArray fromBase64Url(const QString& text);

// Standard Base64 into and out of caller-owned buffers, for large or secret
// payloads that must not be copied through QString or QByteArray.
qsizetype base64EncodedSize(qsizetype byteCount);
// Writes exactly base64EncodedSize(bytes.size()) characters to out.
void encodeBase64To(QByteArrayView bytes, char* out);
// Byte count of a canonical padded text. Throws FormatError("Invalid Base64")
// when the length or padding cannot be canonical.
qsizetype base64DecodedSize(QByteArrayView text);
// Strict, as fromBase64; writes base64DecodedSize(text) bytes to out. On
// failure out may hold part of the bytes. Throws FormatError("Invalid Base64").
void decodeBase64To(QByteArrayView text, char* out);

}  // namespace tarvo
