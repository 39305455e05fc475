#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace tarvo {

// The backup text of a key vault: "tarvo-dh-backup-v1:" and the Base64 of the
// vault's compact UTF-8 JSON text (see dh_format.h).
QString dhBackupText(const nlohmann::ordered_json& vault);

// The vault carried by a backup text. Throws FormatError("Invalid backup text")
// without the prefix; the decoding error of malformed Base64, UTF-8 or JSON; and
// TypeError when the JSON is not an object. The length limit is the caller's.
nlohmann::ordered_json dhVaultFromBackupText(const QString& text);

}  // namespace tarvo
