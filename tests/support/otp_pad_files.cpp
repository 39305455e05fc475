#include "tests/support/otp_pad_files.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding.h"

namespace tarvo::test {

using nlohmann::ordered_json;

QByteArray padMaterial(qint64 rows, int seed) {
    QByteArray material(rows * 8264, Qt::Uninitialized);
    for (qsizetype i = 0; i < material.size(); ++i) material[i] = char((i * 31 + seed * 101 + 7) & 0xff);
    return material;
}

ordered_json padObject(const PadSpec& spec) {
    ordered_json users = ordered_json::array();
    for (const QString& user : spec.users) users.push_back(user.toStdString());
    return ordered_json{
        {"format", "tarvo-otp-v1"},
        {"pad_id", spec.padId.toStdString()},
        {"users", users},
        {"rows", spec.rows},
        {"row_bytes", 4132},
        {"server", spec.server.toStdString()},
        {"material", toBase64(padMaterial(spec.rows, spec.seed)).toStdString()},
    };
}

SecretBytes padFileOf(const ordered_json& object) {
    return SecretBytes(QByteArray::fromStdString(object.dump()));
}

SecretBytes padFile(const PadSpec& spec) {
    return padFileOf(padObject(spec));
}

}  // namespace tarvo::test
