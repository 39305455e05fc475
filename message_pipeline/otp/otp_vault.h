#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/otp/otp_pad.h"

namespace tarvo {

// Password-protected storage of an imported pad (format in otp_keys.h): the
// pad file sealed with AES-256-GCM under a PBKDF2 key, bound to the server,
// the signed-in user and the pad id. Key derivation and sealing run off the UI
// thread; every plaintext and key byte is wiped after use.

// Throws ArgumentError("Password must contain at least 12 characters") before
// any derivation when the password has fewer than 12 code points or more than
// 1024 UTF-8 bytes.
QCoro::Task<nlohmann::ordered_json> sealOtp(OtpPad pad, QString password, QString userId);

// A vault key derived from a password under a fresh salt. The derivation is
// most of what sealing costs and needs no pad, so an import can start it
// while the pad file is still being read.
struct OtpVaultKey {
    QByteArray salt;
    std::shared_ptr<const SecretBytes> key;
};

// Derives a fresh vault key on a worker. Coroutine: the password's
// ArgumentError (as sealOtp's) comes when it is awaited.
QCoro::Task<OtpVaultKey> deriveOtpVaultKey(QString password);

// Seals the pad under key as sealOtp does and gives the vault as its stored
// text: the compact JSON text of the map sealOtp gives, written straight from
// the sealed bytes, with no copy of the ciphertext in between.
QCoro::Task<QByteArray> sealOtpText(OtpPad pad, OtpVaultKey key, QString userId);

// Opens a vault written by sealOtp for this server, user and pad id. The
// vault is read on a worker thread, so it is shared and must not change.
// Throws the password's ArgumentError, FormatError("Invalid vault") for a
// vault of another version or salt or nonce size, TypeError and FormatError
// for mistyped entries or bad Base64, crypto::AuthenticationError for a wrong
// password or binding, StateError("Wrong pad") and the pad file's errors.
QCoro::Task<OtpPad> openOtp(std::shared_ptr<const nlohmann::ordered_json> vault, QString password, QString server,
                            QString userId, QString padId);

}  // namespace tarvo
