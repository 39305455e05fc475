#pragma once

#include <QByteArray>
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

}  // namespace tarvo
