/*
 * Turns key bytes into text and back under one strict rule: parseHex guards both fingerprinting
 * and validation, so neither works on upper-case or wrong-length text.
 */
#include "message_pipeline/dh/dh_key_text.h"

#include <QCoroTask>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/errors.h"

namespace tarvo {

QString hexBytes(const QByteArray& bytes) {
    return toHex(bytes);
}

QByteArray randomBytes(qsizetype n) {
    return crypto::randomBytes(n);
}

QByteArray parseHex(const QString& text, qsizetype n) {
    if (n < 0 || text.size() != 2 * n) throw FormatError("Invalid encoding");
    // QByteArray::fromHex skips characters it does not know and accepts upper case, so without
    // this loop several texts could stand for one key.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) throw FormatError("Invalid encoding");
    }
    return QByteArray::fromHex(text.toLatin1());
}

QString publicFingerprint(const QString& publicKey) {
    return hexBytes(crypto::sha256(parseHex(publicKey, crypto::kP256PublicKeySize)));
}

QCoro::Task<void> validateDhPublicKey(QString publicKey) {
    // The imported key is dropped; a failure surfaces when the task is awaited.
    crypto::P256PublicKey::fromRaw(parseHex(publicKey, crypto::kP256PublicKeySize));
    co_return;
}

}  // namespace tarvo
