#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/attachments/attachment_sealing.h"

namespace tarvo {

// A file's descriptor (the message content) and its upload record.
using PreparedFile = PreparedAttachment;

// Largest file, before encryption: 10 MiB.
inline constexpr qint64 kMaxFileBytes = 10 * 1024 * 1024;

// Makes the descriptor and upload record of a file; in a sealed chat the bytes
// are encrypted under a fresh key bound to server, chat, both users and the
// attachment id. Throws FormatError("File size must be 1 byte to 10 MiB").
QCoro::Task<PreparedFile> prepareFile(QByteArray bytes, QString chatId, bool encrypt, QString fileName,
                                      QString recipientId, QString senderId, QString serverIdentity);

// The last path segment without control characters, trimmed, at most 120
// code points (trimmed again after the cut), "attachment" when nothing is left.
// Still not a safe path component: it may be ".." or hold ":"; a received name
// reaches the file system only through the user's save dialog.
QString safeFileName(const QString& name);

// Checks a received descriptor text. Throws FormatError("Invalid file descriptor")
// or, for a key or nonce of the wrong length, FormatError("Invalid file key").
nlohmann::ordered_json parseFile(const QString& descriptorText, bool expectEncrypted, const QString& expectedId);

// Checks downloaded bytes against a parsed descriptor and decrypts them when
// sealed. Throws FormatError("File digest mismatch") or, for bytes that fail
// the tag, crypto::AuthenticationError.
QCoro::Task<QByteArray> openFileAttachment(QByteArray downloaded, nlohmann::ordered_json descriptor, QString chatId,
                                           QString recipientId, QString senderId, QString serverIdentity);

}  // namespace tarvo
