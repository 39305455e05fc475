/*
 * Converts a key vault to one line of prefixed Base64 text and back. Reading undoes the steps in
 * reverse and checks each layer before the next, but leaves the vault's members unchecked.
 */
#include "message_pipeline/dh/dh_backup.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/dh/dh_format.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"

namespace tarvo {

QString dhBackupText(const nlohmann::ordered_json& vault) {
    return dh_format::kBackupPrefix + toBase64(jsonBytes(vault));
}

nlohmann::ordered_json dhVaultFromBackupText(const QString& text) {
    // Also guards sliced below, whose offset of 19 characters must lie within the text.
    if (!text.startsWith(dh_format::kBackupPrefix)) throw FormatError("Invalid backup text");
    const QByteArray bytes = fromBase64(text.sliced(dh_format::kBackupPrefix.size()));
    if (!isValidUtf8(bytes)) throw FormatError("Invalid UTF-8");
    nlohmann::ordered_json vault = parseJson(bytes);
    if (!vault.is_object()) throw TypeError("Key vault is not an object");
    return vault;
}

}  // namespace tarvo
