/*
 * Supplies fixed inputs that make the key agreement tests repeatable: two complete identities,
 * runs of consecutive bytes, and a scripted replacement for the random source. With known keys,
 * salt and nonce, a sealed result can be compared byte for byte.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/dh/dh_key_text.h"

// Fixed key pairs of the known-answer vectors (RFC 5903 section 8.1 scalars);
// the vectors themselves come from vectors/dh_vectors.py.
namespace tarvo::test {

inline const QString kAlicePublic = QStringLiteral(
    "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c37725811805271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f5"
    "8389e0577b8990bb3");
inline const QString kBobPublic = QStringLiteral(
    "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf6356fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8"
    "353e74f33039872ab");

// Joins the scalar and the public text as given, without deriving one from the other here, so
// callers must pass two halves of the same pair.
inline DhIdentity identityOf(const char* scalarHex, const QString& publicKey) {
    const QByteArray d = QByteArray::fromHex(scalarHex);
    return DhIdentity(crypto::P256PrivateKey::fromScalar(SecretBytes(d.constData(), d.size())), publicKey);
}
inline DhIdentity alice() {
    return identityOf("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433", kAlicePublic);
}
inline DhIdentity bob() {
    return identityOf("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53", kBobPublic);
}

// Bytes from..to-1.
inline QByteArray byteRange(int from, int to) {
    // The upper bound is exclusive: byteRange(0xa0, 0xac) gives the 12 bytes a0 to ab.
    QByteArray out;
    for (int b = from; b < to; ++b) out.append(static_cast<char>(b));
    return out;
}

// Hands out the given chunks in order and counts the calls.
struct FixedRandom {
    QList<QByteArray> chunks;
    // Shared with every closure from source(), so a test can still read the count after the
    // closure has been moved into a transform.
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    RandomSource source() const {
        return [chunks = chunks, calls = calls](qsizetype n) {
            // value() yields an empty array past the end of the list, so one request too many
            // fails the size check below instead of reading out of range.
            const QByteArray chunk = chunks.value(*calls);
            // Counted before the size check, so a refused request also shows up in the count.
            ++*calls;
            // Chunks of different lengths also pin the order of requests: a 12-byte request
            // meeting a 32-byte chunk throws.
            if (chunk.size() != n) throw std::logic_error("unexpected random request");
            return chunk;
        };
    }
};

}  // namespace tarvo::test
