/*
 * Wraps OpenSSL for random bytes, SHA-256, HMAC, PBKDF2, HKDF, P-256 key agreement and
 * AES-256-GCM. OpenSSL objects sit in unique_ptr aliases, so an exception frees them, and results
 * pass through a few helpers: check and checked turn a failed call into a CryptoError with the
 * library's reason, while refuse reports bad input under a fixed message. Both ways empty the
 * error queue. Derived secrets and decrypted text are returned as SecretBytes, public results as
 * QByteArray. Sealed data is laid out as ciphertext followed by the tag, which sealing and opening
 * must agree on.
 */
#include "message_pipeline/crypto/crypto.h"

#include <QCoroTask>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <exception>

#include "message_pipeline/async/background.h"

namespace tarvo::crypto {

namespace {

// The free function is a template argument, so the deleter holds no state and is chosen at compile
// time. BN_clear_free below also wipes the number, which matters for private scalars.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;

// Reads the error queue once (its newest entry, which names the actual failure) and
// empties it, so a stale entry can never be reported for a later call.
[[noreturn]] void fail(const char* operation) {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    QString text = QStringLiteral("Crypto operation failed: ") + QLatin1StringView(operation);
    if (const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr) {
        text += QStringLiteral(" (") + QLatin1StringView(reason) + QLatin1Char(')');
    }
    throw CryptoError(text);
}

// For input that is refused with a fixed message. OpenSSL may have queued entries while testing
// it, and clearing them keeps a later fail from reporting them.
template <typename E>
[[noreturn]] void refuse(const char* message) {
    ERR_clear_error();
    throw E(message);
}

// OpenSSL signals failure with 0 or a negative value, and some calls return a positive length on
// success, so only results above 0 pass.
void check(int result, const char* operation) {
    if (result <= 0) fail(operation);
}

template <typename T>
T* checked(T* pointer, const char* operation) {
    if (pointer == nullptr) fail(operation);
    return pointer;
}

// Many OpenSSL calls take lengths as int; a larger size is refused here since a plain cast would
// cut it.
int intSize(qsizetype size) {
    if (size < 0 || size > INT_MAX) throw ArgumentError("Input too large");
    return static_cast<int>(size);
}

const unsigned char* bytes(QByteArrayView view) {
    return reinterpret_cast<const unsigned char*>(view.data());
}

// OpenSSL reads, but its parameter structs are not const-correct.
void* mutableBytes(QByteArrayView view) {
    return const_cast<char*>(view.data());
}

constexpr const char* kCurveName = "prime256v1";

}  // namespace

QByteArray randomBytes(qsizetype n) {
    QByteArray out(intSize(n), Qt::Uninitialized);
    if (n > 0) check(RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)), "RAND_bytes");
    return out;
}

QByteArray sha256(QByteArrayView data) {
    QByteArray out(kSha256Size, Qt::Uninitialized);
    unsigned int length = 0;
    check(EVP_Digest(data.data(), static_cast<size_t>(data.size()), reinterpret_cast<unsigned char*>(out.data()),
                     &length, EVP_sha256(), nullptr),
          "EVP_Digest");
    return out;
}

struct Sha256::Impl {
    MdCtxPtr ctx;
    bool finished = false;
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {
    m_impl->ctx.reset(checked(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
    check(EVP_DigestInit_ex(m_impl->ctx.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;

void Sha256::update(QByteArrayView data) {
    // After EVP_DigestFinal_ex the context takes no more data without a new init, so the flag
    // turns late calls into a StateError before they reach OpenSSL.
    if (m_impl->finished) throw StateError("Digest already finished");
    check(EVP_DigestUpdate(m_impl->ctx.get(), data.data(), static_cast<size_t>(data.size())), "EVP_DigestUpdate");
}

QByteArray Sha256::finish() {
    if (m_impl->finished) throw StateError("Digest already finished");
    // Set before the call, so an object whose final step failed is not used again either.
    m_impl->finished = true;
    QByteArray out(kSha256Size, Qt::Uninitialized);
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(m_impl->ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length),
          "EVP_DigestFinal_ex");
    return out;
}

QByteArray hmacSha256(const SecretBytes& key, QByteArrayView data) {
    static const unsigned char kNoKey = 0;  // HMAC wants a pointer even for an empty key
    QByteArray out(kSha256Size, Qt::Uninitialized);
    size_t length = 0;
    // EVP_Q_mac returns the output pointer, or null on failure, hence checked and not check.
    checked(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.isEmpty() ? &kNoKey : key.data(),
                      static_cast<size_t>(key.size()), bytes(data), static_cast<size_t>(data.size()),
                      reinterpret_cast<unsigned char*>(out.data()), static_cast<size_t>(out.size()), &length),
            "EVP_Q_mac");
    return out;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
    // Lengths are compared openly and a mismatch returns at once; for equal lengths the time does
    // not depend on where the bytes differ. Two empty views are equal and skip CRYPTO_memcmp.
    if (a.size() != b.size()) return false;
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

namespace {
// Atomic because pbkdf2Sha256Async runs derivations on a worker while other threads may derive or
// read the count.
std::atomic<quint64> derivationCount{0};
}  // namespace

quint64 pbkdf2Derivations() {
    return derivationCount.load();
}

SecretBytes pbkdf2Sha256(const SecretBytes& password, QByteArrayView salt, int iterations, qsizetype length) {
    if (iterations < 1 || length < 1) throw ArgumentError("Invalid key derivation parameters");
    // Counted after the parameter check and before the work, so a call refused there leaves the
    // count alone and a failing derivation still adds one.
    ++derivationCount;
    SecretBytes out(length);
    check(PKCS5_PBKDF2_HMAC(password.isEmpty() ? "" : reinterpret_cast<const char*>(password.data()),
                            intSize(password.size()), bytes(salt), intSize(salt.size()), iterations, EVP_sha256(),
                            intSize(length), out.data()),
          "PKCS5_PBKDF2_HMAC");
    return out;
}

QCoro::Task<SecretBytes> pbkdf2Sha256Async(SecretBytes password, QByteArray salt, int iterations, qsizetype length) {
    // The worker's lambda shares ownership of the password, so copies of the lambda do not
    // duplicate the secret and it lives as long as the work needs it. The salt is captured by
    // value for the same lifetime reason.
    auto secret = std::make_shared<SecretBytes>(std::move(password));
    QCoro::Task<SecretBytes> deriving = runOnWorker<SecretBytes>(
        [secret, salt, iterations, length] { return pbkdf2Sha256(*secret, salt, iterations, length); });
    SecretBytes key = co_await std::move(deriving);
    co_return key;
}

SecretBytes hkdfSha256(const SecretBytes& inputKey, QByteArrayView salt, QByteArrayView info, qsizetype length) {
    if (inputKey.isEmpty() || length < 1) throw ArgumentError("Invalid key derivation parameters");
    KdfPtr kdf(checked(EVP_KDF_fetch(nullptr, "HKDF", nullptr), "EVP_KDF_fetch"));
    KdfCtxPtr ctx(checked(EVP_KDF_CTX_new(kdf.get()), "EVP_KDF_CTX_new"));
    // Room for digest, key, optional salt, optional info and the end marker; a further parameter
    // needs a larger array.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    // The entries point at the caller's bytes and copy nothing, so key, salt and info must stay
    // alive until EVP_KDF_derive returns.
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(inputKey.data()),
                                                    static_cast<size_t>(inputKey.size()));
    // An absent salt means hash-length zeros (RFC 5869), which gives the same HMAC key as empty.
    if (!salt.isEmpty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableBytes(salt),
                                                        static_cast<size_t>(salt.size()));
    }
    if (!info.isEmpty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableBytes(info),
                                                        static_cast<size_t>(info.size()));
    }
    params[n] = OSSL_PARAM_construct_end();
    SecretBytes out(length);
    // HKDF can give at most 255 blocks of the hash, 255 * 32 = 8160 bytes here; a longer request
    // fails in this call.
    check(EVP_KDF_derive(ctx.get(), out.data(), static_cast<size_t>(length), params), "EVP_KDF_derive");
    return out;
}

// ---- P-256 ----

struct P256PublicKey::Key {
    PkeyPtr pkey;
};

struct P256PrivateKey::Key {
    PkeyPtr pkey;
};

P256PublicKey::P256PublicKey(std::shared_ptr<const Key> key) : m_key(std::move(key)) {}

// A raw point is 65 bytes: 0x04, then X and Y of 32 bytes each. The length is tested first, so
// that at(0) has a byte to read. Bad points end in the same refusal whether the import or the
// later curve check rejects them.
P256PublicKey P256PublicKey::fromRaw(QByteArrayView point) {
    // Only the uncompressed form is ours; compressed and hybrid encodings are refused too.
    if (point.size() != kP256PublicKeySize || static_cast<unsigned char>(point.at(0)) != 0x04) {
        refuse<CryptoError>("Invalid public key");
    }
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kCurveName), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, mutableBytes(point),
                                          static_cast<size_t>(point.size())),
        OSSL_PARAM_construct_end(),
    };
    PkeyCtxPtr ctx(checked(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), "EVP_PKEY_CTX_new_from_name"));
    check(EVP_PKEY_fromdata_init(ctx.get()), "EVP_PKEY_fromdata_init");
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) refuse<CryptoError>("Invalid public key");
    PkeyPtr pkey(raw);
    // Explicit: the point must lie on the curve and not be the identity.
    PkeyCtxPtr checkCtx(checked(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr), "EVP_PKEY_CTX_new"));
    if (EVP_PKEY_public_check(checkCtx.get()) != 1) refuse<CryptoError>("Invalid public key");
    return P256PublicKey(std::make_shared<const Key>(Key{std::move(pkey)}));
}

namespace {
// Serves public and private key objects alike, since a private one carries its public point too.
// The form is checked because fromRaw accepts no other.
QByteArray rawPublicKey(const EVP_PKEY* pkey) {
    QByteArray out(kP256PublicKeySize, Qt::Uninitialized);
    size_t length = 0;
    check(EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, reinterpret_cast<unsigned char*>(out.data()),
                                          static_cast<size_t>(out.size()), &length),
          "EVP_PKEY_get_octet_string_param");
    if (length != static_cast<size_t>(kP256PublicKeySize) || static_cast<unsigned char>(out.at(0)) != 0x04) {
        refuse<CryptoError>("Unexpected public key encoding");
    }
    return out;
}
}  // namespace

QByteArray P256PublicKey::raw() const {
    return rawPublicKey(m_key->pkey.get());
}

P256PrivateKey::P256PrivateKey(std::shared_ptr<const Key> key) : m_key(std::move(key)) {}

P256PrivateKey P256PrivateKey::generate() {
    PkeyPtr pkey(checked(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), "EVP_PKEY_Q_keygen"));
    return P256PrivateKey(std::make_shared<const Key>(Key{std::move(pkey)}));
}

P256PrivateKey P256PrivateKey::fromScalar(const SecretBytes& d) {
    if (d.size() != kP256ScalarSize) refuse<CryptoError>("Invalid private key");
    GroupPtr group(checked(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), "EC_GROUP_new_by_curve_name"));
    BnCtxPtr bnCtx(checked(BN_CTX_secure_new(), "BN_CTX_secure_new"));
    BnPtr scalar(checked(BN_secure_new(), "BN_secure_new"));
    checked(BN_bin2bn(d.data(), static_cast<int>(d.size()), scalar.get()), "BN_bin2bn");
    // A scalar must lie from 1 to the group order minus 1. Zero would give the point at infinity,
    // and a value of the order or more would stand for the same key as its remainder.
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        refuse<CryptoError>("Invalid private key");
    }
    // The public point is computed here, so the pair is consistent by construction.
    PointPtr point(checked(EC_POINT_new(group.get()), "EC_POINT_new"));
    check(EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, bnCtx.get()), "EC_POINT_mul");
    unsigned char publicKey[kP256PublicKeySize];
    // This call returns the number of bytes written, 0 on failure, so it is compared with the full
    // 65.
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, publicKey, sizeof publicKey,
                           bnCtx.get()) != sizeof publicKey) {
        fail("EC_POINT_point2oct");
    }
    // The builder keeps references to the number and the public bytes until
    // OSSL_PARAM_BLD_to_param copies them, so scalar and publicKey must outlive that call.
    ParamBldPtr builder(checked(OSSL_PARAM_BLD_new(), "OSSL_PARAM_BLD_new"));
    check(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurveName, 0), "push group");
    check(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()), "push private key");
    check(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey, sizeof publicKey),
          "push public key");
    ParamsPtr params(checked(OSSL_PARAM_BLD_to_param(builder.get()), "OSSL_PARAM_BLD_to_param"));
    PkeyCtxPtr ctx(checked(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), "EVP_PKEY_CTX_new_from_name"));
    check(EVP_PKEY_fromdata_init(ctx.get()), "EVP_PKEY_fromdata_init");
    EVP_PKEY* raw = nullptr;
    check(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()), "EVP_PKEY_fromdata");
    return P256PrivateKey(std::make_shared<const Key>(Key{PkeyPtr(raw)}));
}

SecretBytes P256PrivateKey::scalar() const {
    // A null pointer makes OpenSSL allocate the number, which then belongs to us; BnPtr wipes and
    // frees it.
    BIGNUM* raw = nullptr;
    check(EVP_PKEY_get_bn_param(m_key->pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw), "EVP_PKEY_get_bn_param");
    BnPtr value(raw);
    SecretBytes out(kP256ScalarSize);
    // Pads with leading zeros to the full 32 bytes, so a scalar of 1 gives 31 zero bytes and 0x01,
    // and fromScalar accepts the result.
    check(BN_bn2binpad(value.get(), out.data(), static_cast<int>(out.size())), "BN_bn2binpad");
    return out;
}

QByteArray P256PrivateKey::publicKey() const {
    return rawPublicKey(m_key->pkey.get());
}

// Plain ECDH: the result is the X coordinate of the shared point, with no key derivation applied.
SecretBytes P256PrivateKey::deriveSharedSecret(const P256PublicKey& peer) const {
    PkeyCtxPtr ctx(checked(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key->pkey.get(), nullptr), "EVP_PKEY_CTX_new"));
    check(EVP_PKEY_derive_init(ctx.get()), "EVP_PKEY_derive_init");
    check(EVP_PKEY_derive_set_peer(ctx.get(), peer.m_key->pkey.get()), "EVP_PKEY_derive_set_peer");
    SecretBytes out(kP256SharedSecretSize);
    size_t length = static_cast<size_t>(out.size());
    check(EVP_PKEY_derive(ctx.get(), out.data(), &length), "EVP_PKEY_derive");
    if (length != static_cast<size_t>(kP256SharedSecretSize)) refuse<CryptoError>("Unexpected shared secret size");
    return out;
}

// ---- AES-256-GCM ----

namespace {
CipherCtxPtr gcmContext(const SecretBytes& key, QByteArrayView nonce, bool encrypt) {
    if (key.size() != kAesKeySize) throw ArgumentError("Invalid AES key length");
    if (nonce.size() != kAesGcmNonceSize) throw ArgumentError("Invalid nonce length");
    CipherCtxPtr ctx(checked(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"));
    // The three steps have a fixed order: choose the cipher, set the nonce length, then give key
    // and nonce, since the nonce is read with the length set before.
    check(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0),
          "EVP_CipherInit_ex");
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr),
          "EVP_CTRL_GCM_SET_IVLEN");
    check(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce), encrypt ? 1 : 0),
          "EVP_CipherInit_ex");
    return ctx;
}

// A null output pointer marks the input as additional data. It has to go in before any text, so
// both callers run this right after gcmContext.
void addAad(EVP_CIPHER_CTX* ctx, QByteArrayView aad) {
    if (aad.isEmpty()) return;
    int length = 0;
    check(EVP_CipherUpdate(ctx, nullptr, &length, bytes(aad), intSize(aad.size())), "EVP_CipherUpdate");
}
}  // namespace

QByteArray aes256GcmSeal(const SecretBytes& key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad) {
    CipherCtxPtr ctx = gcmContext(key, nonce, true);
    addAad(ctx.get(), aad);
    const int textSize = intSize(plaintext.size());
    QByteArray out(textSize + kAesGcmTagSize, Qt::Uninitialized);
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int length = 0;
    // An empty plaintext skips the update and the result is the tag alone.
    if (textSize > 0) {
        check(EVP_EncryptUpdate(ctx.get(), outBytes, &length, bytes(plaintext), textSize), "EVP_EncryptUpdate");
    }
    int finalLength = 0;
    check(EVP_EncryptFinal_ex(ctx.get(), outBytes + length, &finalLength), "EVP_EncryptFinal_ex");
    if (length + finalLength != textSize) refuse<CryptoError>("Unexpected ciphertext size");
    // The tag exists only after the final step; it goes directly behind the ciphertext, where
    // aes256GcmOpen looks for it.
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize, outBytes + textSize),
          "EVP_CTRL_GCM_GET_TAG");
    return out;
}

SecretBytes aes256GcmOpen(const SecretBytes& key, QByteArrayView nonce, QByteArrayView sealed, QByteArrayView aad) {
    // Input shorter than a tag cannot be genuine and gets the same error as a wrong tag; it would
    // also make textSize negative.
    if (sealed.size() < kAesGcmTagSize) refuse<AuthenticationError>("Authentication failed");
    CipherCtxPtr ctx = gcmContext(key, nonce, false);
    addAad(ctx.get(), aad);
    const qsizetype textSize = sealed.size() - kAesGcmTagSize;
    SecretBytes out(textSize);
    int length = 0;
    if (textSize > 0) {
        check(EVP_DecryptUpdate(ctx.get(), out.data(), &length, bytes(sealed), intSize(textSize)), "EVP_DecryptUpdate");
    }
    // The expected tag must be set before the final step, which does the comparison. For 17 sealed
    // bytes, textSize is 1 and the tag is the slice from offset 1.
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, mutableBytes(sealed.sliced(textSize))),
          "EVP_CTRL_GCM_SET_TAG");
    unsigned char tail[kAesGcmTagSize];  // GCM writes nothing here; a valid pointer even for empty plaintext
    int finalLength = 0;
    // out dies (and is wiped) with the exception, so no unverified plaintext escapes.
    if (EVP_DecryptFinal_ex(ctx.get(), tail, &finalLength) != 1) refuse<AuthenticationError>("Authentication failed");
    return out;
}

}  // namespace tarvo::crypto
