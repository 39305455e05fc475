#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroFwd>
#include <memory>

#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/errors.h"

// The one wrapper around libcrypto. Every call is checked; a failure reads the
// library's error queue once and throws CryptoError.
namespace tarvo::crypto {

// A libcrypto call failed or refused its input (e.g. a point off the curve).
class CryptoError : public Error {
public:
    using Error::Error;
};

// An AES-GCM tag did not verify: wrong key, altered bytes or altered additional data.
class AuthenticationError : public CryptoError {
public:
    using CryptoError::CryptoError;
};

constexpr qsizetype kSha256Size = 32;
constexpr qsizetype kAesKeySize = 32;
constexpr qsizetype kAesGcmNonceSize = 12;
constexpr qsizetype kAesGcmTagSize = 16;
constexpr qsizetype kP256PublicKeySize = 65;  // 0x04 || X || Y
constexpr qsizetype kP256ScalarSize = 32;
constexpr qsizetype kP256SharedSecretSize = 32;

// n bytes from the cryptographically secure generator.
QByteArray randomBytes(qsizetype n);

QByteArray sha256(QByteArrayView data);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(QByteArrayView data);
    // The 32-byte digest; the object cannot be updated afterwards.
    QByteArray finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

QByteArray hmacSha256(const SecretBytes& key, QByteArrayView data);

// Equality in time independent of where the inputs differ (sizes are not secret).
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// PBKDF2-HMAC-SHA256; blocks for the whole derivation.
SecretBytes pbkdf2Sha256(const SecretBytes& password, QByteArrayView salt, int iterations, qsizetype length);
// The same on a worker thread, so the user interface keeps running meanwhile.
QCoro::Task<SecretBytes> pbkdf2Sha256Async(SecretBytes password, QByteArray salt, int iterations, qsizetype length);
// PBKDF2 derivations started in this process so far: a refusal must cost none.
quint64 pbkdf2Derivations();

// HKDF-SHA256 (RFC 5869), extract then expand.
SecretBytes hkdfSha256(const SecretBytes& inputKey, QByteArrayView salt, QByteArrayView info, qsizetype length);

class P256PrivateKey;

// A public point on P-256. Only ever built through a check that the point is on the curve.
class P256PublicKey {
public:
    // Raw uncompressed point of 65 bytes. Throws CryptoError("Invalid public key")
    // for another length or prefix, or a point that is not a valid public key.
    static P256PublicKey fromRaw(QByteArrayView point);
    QByteArray raw() const;

private:
    friend class P256PrivateKey;
    struct Key;
    explicit P256PublicKey(std::shared_ptr<const Key> key);
    std::shared_ptr<const Key> m_key;
};

// An ECDH private key on P-256. Immutable; copies share the key.
class P256PrivateKey {
public:
    static P256PrivateKey generate();
    // From the big-endian scalar d (exactly 32 bytes, 0 < d < n).
    // Throws CryptoError("Invalid private key").
    static P256PrivateKey fromScalar(const SecretBytes& d);

    SecretBytes scalar() const;
    // The matching public key as a raw 65-byte uncompressed point.
    QByteArray publicKey() const;
    // ECDH: the 32-byte x coordinate of d * peer.
    SecretBytes deriveSharedSecret(const P256PublicKey& peer) const;

private:
    struct Key;
    explicit P256PrivateKey(std::shared_ptr<const Key> key);
    std::shared_ptr<const Key> m_key;
};

// AES-256-GCM with a 12-byte nonce; returns ciphertext followed by the 16-byte tag.
QByteArray aes256GcmSeal(const SecretBytes& key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad);
// The reverse. Throws AuthenticationError when the tag does not verify (no plaintext
// is ever returned then) or the input is shorter than a tag.
SecretBytes aes256GcmOpen(const SecretBytes& key, QByteArrayView nonce, QByteArrayView sealed, QByteArrayView aad);

}  // namespace tarvo::crypto
