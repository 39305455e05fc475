/*
 * Builds pad files as JSON from PadOptions: padObject fills the fields with material computed by
 * padMaterial, and padFileOf dumps the object as text. The same options give the same bytes.
 */
#include "tests/support/otp_pad_files.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/encoding.h"

namespace tarvo::test {

using nlohmann::ordered_json;

QByteArray padMaterial(qint64 rows, int pattern) {
    // A row takes 8264 bytes, twice the row_bytes of 4132 in the object, so two rows make 16528.
    QByteArray material(rows * 8264, Qt::Uninitialized);
    // With pattern 3, byte 0 is 310 & 0xff = 54 and byte 1 is 85.
    for (qsizetype i = 0; i < material.size(); ++i) material[i] = char((i * 31 + pattern * 101 + 7) & 0xff);
    return material;
}

ordered_json padObject(const PadOptions& options) {
    ordered_json users = ordered_json::array();
    for (const QString& user : options.users) users.push_back(user.toStdString());
    return ordered_json{
        {"format", "tarvo-otp-v1"},
        {"pad_id", options.padId.toStdString()},
        {"users", users},
        {"rows", options.rows},
        {"row_bytes", 4132},
        {"server", options.server.toStdString()},
        {"material", toBase64(padMaterial(options.rows, options.pattern)).toStdString()},
    };
}

SecretBytes padFileOf(const ordered_json& object) {
    return SecretBytes(QByteArray::fromStdString(object.dump()));
}

SecretBytes padFile(const PadOptions& options) {
    return padFileOf(padObject(options));
}

}  // namespace tarvo::test
