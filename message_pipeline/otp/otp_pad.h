#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <memory>

#include "message_pipeline/crypto/secret_bytes.h"

namespace tarvo {

struct MessageContext;

// A one-time pad as imported from its file (format in otp_keys.h). Immutable;
// copies share the one block of material, which is wiped when the last copy goes.
class OtpPad {
public:
    // Longest pad file, in UTF-16 code units.
    static constexpr qsizetype kMaxFileLength = 48'234'496;
    static constexpr qint64 kMaxRows = 4096;
    static constexpr qsizetype kRowBytes = 4132;
    static constexpr qsizetype kPadBytes = 4100;
    static constexpr qsizetype kMacKeyBytes = kRowBytes - kPadBytes;

    // Parses the pad file from its UTF-8 bytes and wipes them once they are
    // no longer needed. Heavy on large pads: run it off the UI thread.
    // Throws FormatError ("Pad too large", "Invalid pad", "Invalid pad size",
    // malformed JSON, URL or Base64) and TypeError (a mistyped entry).
    static OtpPad parse(SecretBytes fileText);

    QString id() const;
    // Rows per direction.
    qint64 rows() const;
    QStringList users() const;
    QString server() const;
    // Lower-case hex SHA-256 of the material.
    QString fingerprint() const;

    // The compact JSON text of the pad file as parsed, material included, for
    // the vault. As large as the file; off the UI thread on large pads.
    SecretBytes fileText() const;

    // Row n (from 1) of direction 0 or 1: 4100 pad bytes then the 32-byte MAC
    // key, a view into the material. Throws StateError("Invalid row").
    QByteArrayView row(int direction, qint64 n) const;

    // Index of the context's sender in users(). Throws StateError("Pad
    // participants mismatch") unless sender and recipient are the two users
    // and the context names a server chat.
    int direction(const MessageContext& context) const;

private:
    struct Data;
    explicit OtpPad(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> m_data;
};

}  // namespace tarvo
