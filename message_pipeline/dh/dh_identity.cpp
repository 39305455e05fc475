/*
 * Holds a P-256 key pair and uses it in two ways: to derive message keys and to store itself in a
 * password-sealed vault. Message keys come from ECDH with the peer followed by HKDF. For the
 * vault, seal encrypts the private JSON Web Key under a password key, and open reverses this and
 * hands the result to fromJwk, which checks the pair before building an identity. Both directions
 * share vaultKey and vaultAAD, so changing what either produces makes existing vaults unreadable.
 */
#include "message_pipeline/dh/dh_identity.h"

#include <QCoroTask>
#include <QtEndian>
#include <nlohmann/json.hpp>

#include "message_pipeline/crypto/seal_labels.h"
#include "message_pipeline/dh/dh_format.h"
#include "message_pipeline/dh/jwk.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace format = dh_format;

namespace {

constexpr qsizetype kSaltSize = 32;
constexpr qsizetype kMaxContextBytes = 1024;

[[noreturn]] void invalidVault() {
    throw FormatError("Invalid key vault");
}

// A missing member, the string "1" or a different number all give false. The type test comes
// before get, which would throw on a string and cut 1.5 down to 1.
bool hasInteger(const ordered_json& vault, const char* key, qint64 expected) {
    const auto it = vault.find(key);
    return it != vault.end() && isJsonInteger(*it) && it->get<qint64>() == expected;
}

bool hasText(const ordered_json& vault, const char* key, const QString& expected) {
    const auto it = vault.find(key);
    return it != vault.end() && it->is_string() && fromStd(it->get<std::string>()) == expected;
}

// An empty random falls back to the library generator. A supplied source must return exactly n
// bytes; seal asks it for the 32-byte salt first and the 12-byte nonce second.
QByteArray drawn(const RandomSource& random, qsizetype n) {
    QByteArray bytes = random ? random(n) : randomBytes(n);
    Q_ASSERT(bytes.size() == n);
    return bytes;
}

// Wipes the private scalar of a parsed JSON Web Key when the key goes out of scope.
class JwkWiper {
public:
    // Holds a reference, so the JSON value must outlive the wiper. The wipe also happens when an
    // exception unwinds the scope.
    explicit JwkWiper(ordered_json& jwk) : m_jwk(jwk) {}
    ~JwkWiper() {
        if (!m_jwk.is_object()) return;
        const auto it = m_jwk.find("d");
        if (it != m_jwk.end() && it->is_string()) wipe(it->get_ref<std::string&>());
    }
    JwkWiper(const JwkWiper&) = delete;
    JwkWiper& operator=(const JwkWiper&) = delete;

private:
    ordered_json& m_jwk;
};

}  // namespace

DhIdentity::DhIdentity(crypto::P256PrivateKey privateKey, QString publicKey)
    : m_privateKey(std::move(privateKey)), m_publicKey(std::move(publicKey)) {}

// Both ends reach the same key because the ECDH secret is symmetric and info lists the two points
// in sorted order, not own before peer. With keys 04ab.. and 04cd.., each side puts 04ab.. first.
// Salt and context must match on both sides too.
QCoro::Task<SecretBytes> DhIdentity::derive(QString peerKey, QByteArray salt, QString context) const {
    const QByteArray contextBytes = utf8Bytes(context);
    if (salt.size() != kSaltSize || contextBytes.isEmpty() || contextBytes.size() > kMaxContextBytes) {
        throw FormatError("Invalid KDF context");
    }
    const QByteArray peerPoint = parseHex(peerKey, crypto::kP256PublicKeySize);
    const SecretBytes shared = m_privateKey.deriveSharedSecret(crypto::P256PublicKey::fromRaw(peerPoint));
    const QByteArray ownPoint = parseHex(m_publicKey, crypto::kP256PublicKeySize);
    // Both texts are lower-case hex of one length, so text order is byte order.
    const bool ownFirst = m_publicKey <= peerKey;

    QByteArray info;
    info.append(seal_labels::kDhKdfInfo.data(), static_cast<qsizetype>(seal_labels::kDhKdfInfo.size()));
    info.append('\0');
    info.append(ownFirst ? ownPoint : peerPoint);
    info.append(ownFirst ? peerPoint : ownPoint);
    char length[4];
    // A context of 300 bytes gives 00 00 01 2c. The whole info is 171 bytes plus the context: 36
    // for the label, 1 for the zero byte, 65 for each point and 4 for this length.
    qToBigEndian(static_cast<quint32>(contextBytes.size()), length);
    info.append(length, sizeof length);
    info.append(contextBytes);
    co_return crypto::hkdfSha256(shared, salt, info, crypto::kAesKeySize);
}

QCoro::Task<DhIdentity> DhIdentity::generate() {
    crypto::P256PrivateKey key = crypto::P256PrivateKey::generate();
    QString publicKey = hexBytes(key.publicKey());
    co_return DhIdentity(std::move(key), std::move(publicKey));
}

QCoro::Task<ordered_json> DhIdentity::seal(DhIdentity identity, QString password, QString server, QString userId,
                                           RandomSource random) {
    QByteArray passwordBytes = utf8Bytes(password);
    const qsizetype passwordSize = passwordBytes.size();
    wipe(passwordBytes);
    // The two limits use different units: twelve emoji of four bytes each pass with 12 code points
    // and 48 bytes, while 400 euro signs fail with 1200 bytes. Text never has more UTF-16 units
    // than UTF-8 bytes, so a password accepted here also passes the length check in open.
    if (codePointCount(password) < format::kPasswordMinCodePoints || passwordSize > format::kPasswordMaxBytes) {
        throw ArgumentError("Key password length");
    }
    const QByteArray salt = drawn(random, kSaltSize);
    const QByteArray nonce = drawn(random, crypto::kAesGcmNonceSize);

    ordered_json vault = ordered_json::object();
    vault[format::kVaultVersion] = format::kVaultFormatVersion;
    vault[format::kVaultServer] = toStd(server);
    vault[format::kVaultUserId] = toStd(userId);
    vault[format::kVaultPublicKey] = toStd(identity.publicKey());
    vault[format::kVaultIterations] = format::kVaultIterationCount;
    vault[format::kVaultSalt] = toStd(toBase64(salt));
    vault[format::kVaultNonce] = toStd(toBase64(nonce));

    const SecretBytes key = co_await vaultKey(password, salt);
    const SecretBytes plaintext = jwk::p256PrivateKeyToJwk(identity.privateKey());
    // vaultAAD reads server, user id and public key back out of the vault, so those members must
    // be set before this call. The ciphertext can only be added afterwards.
    const QByteArray sealed = crypto::aes256GcmSeal(key, nonce, plaintext.view(), vaultAAD(vault));
    vault[format::kVaultCiphertext] = toStd(toBase64(sealed));
    co_return vault;
}

QCoro::Task<DhIdentity> DhIdentity::open(ordered_json vault, QString password, QString server, QString userId) {
    // Everything that can be refused without the slow key derivation is refused first.
    if (utf16Length(password) > format::kPasswordMaxLength || !vault.is_object()) invalidVault();
    if (!hasInteger(vault, format::kVaultVersion, format::kVaultFormatVersion) ||
        !hasInteger(vault, format::kVaultIterations, format::kVaultIterationCount) ||
        !hasText(vault, format::kVaultServer, server) || !hasText(vault, format::kVaultUserId, userId)) {
        invalidVault();
    }
    // Measures the vault as serialised again here, so whitespace in the text it was parsed from
    // does not count.
    if (utf16Length(jsonText(vault)) > format::kVaultMaxTextLength) invalidVault();
    const QByteArray salt = fromBase64(requireString(vault, format::kVaultSalt));
    const QByteArray nonce = fromBase64(requireString(vault, format::kVaultNonce));
    if (salt.size() != kSaltSize || nonce.size() != crypto::kAesGcmNonceSize) invalidVault();
    const QString publicKey = requireString(vault, format::kVaultPublicKey);
    const QByteArray sealed = fromBase64(requireString(vault, format::kVaultCiphertext));
    // Server and user id already equal the caller's values at this point. The public key has not
    // been compared with anything yet; the tag check covers it first, then fromJwk.
    const QByteArray aad = vaultAAD(vault);

    const SecretBytes key = co_await vaultKey(password, salt);
    const SecretBytes plaintext = crypto::aes256GcmOpen(key, nonce, sealed, aad);
    // Borrows the buffer of plaintext without copying, so there is no second copy to wipe, and
    // plaintext must stay alive as long as text is used.
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
    if (!isValidUtf8(text)) throw FormatError("Invalid UTF-8");
    ordered_json jwk = parseJson(text);
    if (!jwk.is_object()) throw TypeError("JSON Web Key is not an object");
    DhIdentity identity = co_await fromJwk(std::move(jwk), publicKey);
    co_return identity;
}

QCoro::Task<DhIdentity> DhIdentity::fromJwk(ordered_json jwk, QString publicKey) {
    // Declared before the key is parsed, so the scalar in jwk is wiped even if parsing or a later
    // check throws.
    const JwkWiper wiper(jwk);
    crypto::P256PrivateKey key = jwk::p256PrivateKeyFromJwk(jwk);
    const auto point = crypto::P256PublicKey::fromRaw(parseHex(publicKey, crypto::kP256PublicKeySize));
    // Agreement through a throw-away pair proves that the private key matches the
    // public key text without trusting any stored derivation.
    const auto probe = crypto::P256PrivateKey::generate();
    // With private key k and probe p, this side computes k * (p * G) and the next p * (k * G),
    // which agree when the public key text belongs to k.
    const SecretBytes mine = key.deriveSharedSecret(crypto::P256PublicKey::fromRaw(probe.publicKey()));
    const SecretBytes theirs = probe.deriveSharedSecret(point);
    if (!(mine == theirs)) throw FormatError("Key pair mismatch");
    co_return DhIdentity(std::move(key), std::move(publicKey));
}

QCoro::Task<SecretBytes> DhIdentity::vaultKey(QString password, QByteArray salt) {
    SecretBytes passwordBytes(utf8Bytes(password));
    SecretBytes key = co_await crypto::pbkdf2Sha256Async(std::move(passwordBytes), std::move(salt),
                                                         format::kVaultIterationCount, crypto::kAesKeySize);
    co_return std::move(key);
}

// Seal and open must produce identical bytes here, so the element order and the literal 1 are part
// of the stored format. Salt and nonce need no place in it: altering the salt changes the derived
// key, altering the nonce changes the decryption, and either way the tag fails to verify.
QByteArray DhIdentity::vaultAAD(const ordered_json& vault) {
    ordered_json aad = ordered_json::array();
    aad.push_back(std::string(seal_labels::kDhVault));
    aad.push_back(1);
    aad.push_back(toStd(requireString(vault, format::kVaultServer)));
    aad.push_back(toStd(requireString(vault, format::kVaultUserId)));
    aad.push_back(toStd(requireString(vault, format::kVaultPublicKey)));
    return jsonBytes(aad);
}

}  // namespace tarvo
