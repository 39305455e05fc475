#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

// Keeps one account's document and replaces it as a whole on every write, so
// a crash leaves the old or the new document, never a mixture. Its only
// reader and writer is ReliableClient, which never lets two writes overlap.
class AccountStorage {
public:
    virtual ~AccountStorage() = default;

    // The stored document, or nullopt when there is none. Throws
    // StateError("Storage closed"), FormatError (not UTF-8 JSON) or
    // TypeError (JSON but not an object).
    virtual QCoro::Task<std::optional<nlohmann::ordered_json>> read() = 0;

    // Replaces the document with documentText, the compact UTF-8 JSON text of
    // a JSON object; completes once it is in place. On failure the old
    // document stays. Throws StateError("Storage closed") or the write error.
    virtual QCoro::Task<void> write(QByteArray documentText) = 0;

    // Afterwards every read and write fails; a write under way is not awaited.
    virtual QCoro::Task<void> close() = 0;
};

}  // namespace tarvo
