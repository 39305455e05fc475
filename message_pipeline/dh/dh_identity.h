#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/dh/dh_key_text.h"

namespace tarvo {

// One own Diffie-Hellman key pair on P-256. Immutable; copies share the key.
class DhIdentity {
public:
    DhIdentity(crypto::P256PrivateKey privateKey, QString publicKey);

    // Never exported except into a key vault.
    const crypto::P256PrivateKey& privateKey() const { return m_privateKey; }
    // Public key text (130 lower-case hex).
    const QString& publicKey() const { return m_publicKey; }

    // The 32-byte AES key of one message: ECDH with peerKey, then HKDF-SHA256 over
    // the shared secret with salt and an info that binds both public keys (in sorted
    // order, so both ends derive the same key) and context.
    // Throws FormatError("Invalid KDF context") unless salt is 32 bytes and context
    // 1 to 1024 UTF-8 bytes; FormatError("Invalid encoding") or the import error for
    // a bad peer key.
    QCoro::Task<SecretBytes> derive(QString peerKey, QByteArray salt, QString context) const;

    // A new key pair.
    static QCoro::Task<DhIdentity> generate();

    // Seals the private key into a key vault under password (see dh_format.h).
    // Throws ArgumentError("Key password length"). random is for tests; empty
    // means the secure generator.
    static QCoro::Task<nlohmann::ordered_json> seal(DhIdentity identity, QString password, QString server,
                                                    QString userId, RandomSource random = {});

    // Opens a key vault of server and userId. Throws FormatError("Invalid key
    // vault") for a vault that may not be opened at all, the decoding error of a
    // malformed member, crypto::AuthenticationError for a wrong password or an
    // altered vault, FormatError("Key pair mismatch").
    static QCoro::Task<DhIdentity> open(nlohmann::ordered_json vault, QString password, QString server, QString userId);

    // An identity of the JSON Web Key's private key and publicKey, after checking
    // that the two belong together. Throws FormatError("Key pair mismatch").
    static QCoro::Task<DhIdentity> fromJwk(nlohmann::ordered_json jwk, QString publicKey);

private:
    static QCoro::Task<SecretBytes> vaultKey(QString password, QByteArray salt);
    static QByteArray vaultAAD(const nlohmann::ordered_json& vault);

    crypto::P256PrivateKey m_privateKey;
    QString m_publicKey;
};

}  // namespace tarvo
