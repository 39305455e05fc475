/*
 * Seals an imported pad into a password-protected vault and opens it again. The password is
 * checked, stretched with PBKDF2 under a random salt into an AES key, and the pad's file text is
 * sealed under that key with additional data naming the server, user and pad. Opening repeats
 * these steps from the salt and nonce stored in the vault, then compares the parsed pad with what
 * the caller asked for. Sealing comes in two forms: one call that does everything, or a derivation
 * whose key is handed to a separate sealing call.
 */
#include "message_pipeline/otp/otp_vault.h"

#include <QCoroTask>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "message_pipeline/async/background.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/seal_labels.h"
#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/otp/otp_keys.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = otp_keys;

namespace {

constexpr int kVaultVersion = 1;
// The count is not stored in the vault. Changing it without a new kVaultVersion would make
// existing vaults derive a different key and fail to open.
constexpr int kIterations = 600'000;
constexpr qsizetype kSaltBytes = 32;
constexpr qsizetype kMinPasswordCodePoints = 12;
constexpr qsizetype kMaxPasswordBytes = 1024;

// Sealing and opening must build identical bytes, so a change to the order, the label or the
// version makes earlier vaults fail authentication. The JSON array keeps the fields apart:
// "ab","c" and "a","bc" give different bytes, which plain joining would not.
QByteArray additionalData(const QString& server, const QString& userId, const QString& padId) {
    return jsonBytes(
        ordered_json::array({seal_labels::kOtpVault, kVaultVersion, toStd(server), toStd(userId), toStd(padId)}));
}

// Refuses the password at once, before the costly derivation is queued.
SecretBytes checkedPassword(const QString& password) {
    SecretBytes bytes(utf8Bytes(password));
    // The minimum counts code points, the maximum UTF-8 bytes: twelve emoji of four bytes each
    // pass with 12 code points and 48 bytes, although the QString holds 24 units.
    if (codePointCount(password) < kMinPasswordCodePoints || bytes.size() > kMaxPasswordBytes) {
        throw ArgumentError("Password must contain at least 12 characters");
    }
    return bytes;
}

// The derived bytes are the AES key itself and are wiped when it goes.
QCoro::Task<SecretBytes> vaultKey(SecretBytes password, QByteArray salt) {
    return crypto::pbkdf2Sha256Async(std::move(password), std::move(salt), kIterations, crypto::kAesKeySize);
}

QString requireVaultText(const ordered_json& vault, const char* key) {
    const auto it = vault.find(key);
    if (it == vault.end() || !it->is_string()) {
        throw TypeError(QStringLiteral("Expected a string: %1").arg(QLatin1StringView(key)));
    }
    return fromStd(it->get_ref<const std::string&>());
}

// The decoded size must match exactly, so a shortened salt or nonce is refused before any key is
// derived.
QByteArray vaultBytes(const ordered_json& vault, const char* key, qsizetype size) {
    QByteArray bytes = fromBase64(requireVaultText(vault, key));
    if (bytes.size() != size) throw FormatError("Invalid vault");
    return bytes;
}

// The pad file's text sealed under key, on a worker; the plaintext is wiped
// as soon as it is sealed.
QByteArray sealedPad(const OtpPad& pad, const SecretBytes& key, const QByteArray& nonce, const QByteArray& aad) {
    const SecretBytes plaintext = pad.fileText();
    return crypto::aes256GcmSeal(key, nonce, plaintext.view(), aad);
}

// The vault's entries in their order; ciphertext as given.
ordered_json vaultMap(const QByteArray& salt, const QByteArray& nonce, std::string ciphertext) {
    ordered_json vault = ordered_json::object();
    vault[keys::kVersion] = kVaultVersion;
    vault[keys::kSalt] = toStd(toBase64(salt));
    vault[keys::kNonce] = toStd(toBase64(nonce));
    // Must stay the last entry: sealOtpText splits the JSON text two characters before its end and
    // puts the ciphertext there.
    vault[keys::kCiphertext] = std::move(ciphertext);
    return vault;
}

}  // namespace

QCoro::Task<ordered_json> sealOtp(OtpPad pad, QString password, QString userId) {
    SecretBytes passwordBytes = checkedPassword(password);
    const QByteArray salt = crypto::randomBytes(kSaltBytes);
    const QByteArray nonce = crypto::randomBytes(crypto::kAesGcmNonceSize);
    // Tasks are named before they are awaited: GCC 12 may destroy temporaries
    // of a co_await expression twice.
    QCoro::Task<SecretBytes> derivation = vaultKey(std::move(passwordBytes), salt);
    SecretBytes derived = co_await std::move(derivation);
    auto key = std::make_shared<SecretBytes>(std::move(derived));

    const QByteArray aad = additionalData(pad.server(), userId, pad.id());
    // The closure owns copies and a share of the key rather than references, so it does not depend
    // on this coroutine's frame while it runs on the worker.
    QCoro::Task<std::string> sealing = runOnWorker<std::string>([pad, key, nonce, aad] {
        const QByteArray sealed = sealedPad(pad, *key, nonce, aad);
        std::string ciphertext(size_t(base64EncodedSize(sealed.size())), '\0');
        encodeBase64To(sealed, ciphertext.data());
        return ciphertext;
    });
    std::string ciphertext = co_await std::move(sealing);
    key.reset();
    co_return vaultMap(salt, nonce, std::move(ciphertext));
}

// The salt is returned with the key because the vault has to store it; without it the password
// could not yield the same key again.
QCoro::Task<OtpVaultKey> deriveOtpVaultKey(QString password) {
    SecretBytes passwordBytes = checkedPassword(password);
    const QByteArray salt = crypto::randomBytes(kSaltBytes);
    QCoro::Task<SecretBytes> derivation = vaultKey(std::move(passwordBytes), salt);
    SecretBytes derived = co_await std::move(derivation);
    co_return OtpVaultKey{salt, std::make_shared<const SecretBytes>(std::move(derived))};
}

QCoro::Task<QByteArray> sealOtpText(OtpPad pad, OtpVaultKey key, QString userId) {
    // One OtpVaultKey can seal several times, so the nonce is drawn per call and not with the key:
    // AES-GCM loses its protection when a nonce repeats under the same key.
    const QByteArray nonce = crypto::randomBytes(crypto::kAesGcmNonceSize);
    const QByteArray aad = additionalData(pad.server(), userId, pad.id());
    // The framing is the JSON text of the map with an empty ciphertext, so it
    // is exactly what writing the map would give; the Base64 text needs no
    // escaping and goes between the last two quotes.
    const QByteArray frame = jsonBytes(vaultMap(key.salt, nonce, std::string()));
    // The frame ends in :""} and is cut between the two quotes. For a 200-byte frame, head is 198
    // bytes and ends with the opening quote, tail is the closing quote and brace, and the Base64
    // text starts at offset 198.
    const QByteArray head = frame.chopped(2);
    const QByteArray tail = frame.right(2);
    std::shared_ptr<const SecretBytes> secret = std::move(key.key);
    QCoro::Task<QByteArray> sealing = runOnWorker<QByteArray>([pad, secret, nonce, aad, head, tail] {
        const QByteArray sealed = sealedPad(pad, *secret, nonce, aad);
        const qsizetype base64 = base64EncodedSize(sealed.size());
        QByteArray text(head.size() + base64 + tail.size(), Qt::Uninitialized);
        char* out = text.data();
        std::copy(head.begin(), head.end(), out);
        encodeBase64To(sealed, out + head.size());
        std::copy(tail.begin(), tail.end(), out + head.size() + base64);
        return text;
    });
    QByteArray text = co_await std::move(sealing);
    co_return text;
}

QCoro::Task<OtpPad> openOtp(std::shared_ptr<const ordered_json> vault, QString password, QString server, QString userId,
                            QString padId) {
    if (!vault->is_object()) throw TypeError("Expected a JSON object");
    const auto version = vault->find(keys::kVersion);
    // A version of another JSON type, such as the string "1", compares unequal and is refused too.
    if (version == vault->end() || *version != kVaultVersion) throw FormatError("Invalid vault");
    const QByteArray salt = vaultBytes(*vault, keys::kSalt, kSaltBytes);
    const QByteArray nonce = vaultBytes(*vault, keys::kNonce, crypto::kAesGcmNonceSize);
    SecretBytes passwordBytes = checkedPassword(password);
    QCoro::Task<SecretBytes> derivation = vaultKey(std::move(passwordBytes), salt);
    SecretBytes derived = co_await std::move(derivation);
    auto key = std::make_shared<SecretBytes>(std::move(derived));

    const QByteArray aad = additionalData(server, userId, padId);
    QCoro::Task<OtpPad> opening = runOnWorker<OtpPad>([vault, key, nonce, aad] {
        const auto it = vault->find(keys::kCiphertext);
        if (it == vault->end() || !it->is_string()) throw TypeError("Expected a string: ciphertext");
        const std::string& text = it->get_ref<const std::string&>();
        const QByteArrayView base64(text.data(), qsizetype(text.size()));
        SecretBytes plaintext;
        {
            // The inner block frees the ciphertext buffer before parsing, so it does not take up
            // memory beside the plaintext and the parsed pad.
            QByteArray sealed(base64DecodedSize(base64), Qt::Uninitialized);
            decodeBase64To(base64, sealed.data());
            plaintext = crypto::aes256GcmOpen(*key, nonce, sealed, aad);
        }
        return OtpPad::parse(std::move(plaintext));
    });
    OtpPad pad = co_await std::move(opening);
    key.reset();

    // Authentication proves only which values were given at sealing. sealOtp takes the server and
    // id from the pad but userId from its caller, without comparing it to the pad's users, so a
    // pad that does not list the user is caught here.
    if (pad.id() != padId || pad.server() != server || !pad.users().contains(userId)) throw StateError("Wrong pad");
    co_return pad;
}

}  // namespace tarvo
