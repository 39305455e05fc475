#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>
#include <functional>

// Public key text: a P-256 public key as its uncompressed point (65 bytes,
// 0x04 || X || Y) in 130 lower-case hex characters. It is the only form in which
// keys are stored, compared, published and shown; equal texts are equal keys.
namespace tarvo {

// Where salts and nonces come from: n bytes per call. Tests inject fixed bytes.
using RandomSource = std::function<QByteArray(qsizetype n)>;

// Lower-case hex, two digits per byte (empty bytes give the empty text).
QString hexBytes(const QByteArray& bytes);

// n bytes from the cryptographically secure generator.
QByteArray randomBytes(qsizetype n);

// Exactly n bytes from exactly 2n characters of 0-9 a-f (lower case only).
// Throws FormatError("Invalid encoding").
QByteArray parseHex(const QString& text, qsizetype n);

// Lower-case hex SHA-256 (64 characters) of the key's 65 raw bytes.
// Throws FormatError("Invalid encoding") for a malformed text.
QString publicFingerprint(const QString& publicKey);

// Completes when the text is a valid public key text of a point on P-256.
// Fails with FormatError("Invalid encoding") or the crypto library's import error.
QCoro::Task<void> validateDhPublicKey(QString publicKey);

}  // namespace tarvo
