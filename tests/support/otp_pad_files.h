#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/crypto/secret_bytes.h"

namespace tarvo::test {

inline constexpr char kPadId[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kPadServer[] = "https://chat.example.org";
inline constexpr char kPadChat[] = "00112233445566778899aabbccddeeff";

struct PadOptions {
    qint64 rows = 2;
    int pattern = 3;  // material byte i = (i * 31 + pattern * 101 + 7) & 0xff
    QString padId = QString::fromLatin1(kPadId);
    QStringList users = {QStringLiteral("alice"), QStringLiteral("bob")};
    QString server = QString::fromLatin1(kPadServer);
};

QByteArray padMaterial(qint64 rows, int pattern);

// The pad file object in the file's key order, ready to be altered by a test.
nlohmann::ordered_json padObject(const PadOptions& options = {});

// Compact UTF-8 text of a pad file object, as OtpPad::parse takes it.
SecretBytes padFileOf(const nlohmann::ordered_json& object);
SecretBytes padFile(const PadOptions& options = {});

}  // namespace tarvo::test
