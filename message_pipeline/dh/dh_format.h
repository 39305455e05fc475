#pragma once

#include <QString>

// Wire and stored names of Diffie-Hellman sealing and of its key vault.
namespace tarvo::dh_format {

// Transform id in envelope descriptors; version 1 seals a direct conversation
// without chat id, version 2 binds the chat id as well.
inline const QString kTransformId = QStringLiteral("vex-dh-p256");

// Descriptor metadata, exactly these three entries in this order, e.g.
//   {"sender_key": "04ab..(130 hex)", "recipient_key": "04cd..(130 hex)", "salt": "00ff..(64 hex)"}
// Sealed body: nonce (12) || ciphertext (as long as the plaintext) || GCM tag (16).
inline const QString kSenderKey = QStringLiteral("sender_key");
inline const QString kRecipientKey = QStringLiteral("recipient_key");
inline const QString kSalt = QStringLiteral("salt");

// Key vault, members in this order:
//   {"version":1,"server":"https://chat.example.org","user_id":"alice",
//    "public_key":"04..(130 hex)","iterations":600000,"salt":"(Base64 of 32 bytes)",
//    "nonce":"(Base64 of 12 bytes)","ciphertext":"(Base64 of AES-GCM ciphertext || tag)"}
// The ciphertext holds the UTF-8 JSON Web Key of the private key, sealed with a
// PBKDF2-HMAC-SHA256 key of the password; the additional data binds server,
// user id and public key.
inline constexpr char kVaultVersion[] = "version";
inline constexpr char kVaultServer[] = "server";
inline constexpr char kVaultUserId[] = "user_id";
inline constexpr char kVaultPublicKey[] = "public_key";
inline constexpr char kVaultIterations[] = "iterations";
inline constexpr char kVaultSalt[] = "salt";
inline constexpr char kVaultNonce[] = "nonce";
inline constexpr char kVaultCiphertext[] = "ciphertext";

inline constexpr int kVaultFormatVersion = 1;
inline constexpr int kVaultIterationCount = 600000;
// Longest compact JSON text of a vault that is opened (UTF-16 code units).
inline constexpr qsizetype kVaultMaxTextLength = 16384;
// Key passwords: at least 12 code points and at most 1024 UTF-8 bytes when
// sealing; at most 1024 UTF-16 code units when opening.
inline constexpr qsizetype kPasswordMinCodePoints = 12;
inline constexpr qsizetype kPasswordMaxBytes = 1024;
inline constexpr qsizetype kPasswordMaxLength = 1024;

// Backup text: the prefix, then standard padded Base64 of the vault's compact
// UTF-8 JSON text, e.g. "tarvo-dh-backup-v1:eyJ2ZXJzaW9uIjoxLC...".
inline const QString kBackupPrefix = QStringLiteral("tarvo-dh-backup-v1:");
// Longest backup text that is accepted (UTF-16 code units).
inline constexpr qsizetype kBackupMaxLength = 24000;

}  // namespace tarvo::dh_format
