#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

class AccountDocument;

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

    // The stored document as an AccountDocument with every text made and its
    // message ids indexed, nullopt when there is none; the same failures as
    // read(). This base parses read()'s value on a worker thread; a storage
    // that keeps the text splits it instead (AccountDocument::fromText).
    virtual QCoro::Task<std::optional<AccountDocument>> readDocument();

    // Replaces the document with documentText, the compact UTF-8 JSON text of
    // a JSON object; completes once it is in place. On failure the old
    // document stays. Throws StateError("Storage closed") or the write error.
    virtual QCoro::Task<void> write(QByteArray documentText) = 0;

    // The same for the document's text as it stands; a storage that can
    // writes the cached texts straight out instead of joining them first.
    // Call document.cacheText() before: the document may be read on a worker.
    virtual QCoro::Task<void> writeDocument(AccountDocument document);

    // The same, except that it completes once the document is in place and
    // its write can no longer fail, possibly before that place is durable:
    // settled() completes once it is. The caller acknowledges the change
    // only then and writes nothing else before; meanwhile it may do work
    // that does not depend on the change, such as fetching the next page.
    // This base writes durably at once.
    virtual QCoro::Task<void> placeDocument(AccountDocument document);
    // Completes once every document placed so far is durable; never fails.
    virtual QCoro::Task<void> settled();

    // Files of the account beside its document (pad vaults), by name: letters,
    // digits, "-", "_" and "." not at the start. writeAccountFile replaces
    // the file as a whole and completes once it is on the disk. Both throw
    // StateError("Storage closed"), ArgumentError("Invalid file name") and
    // the disk's errors; this base keeps no files and throws
    // StateError("No account folder").
    virtual QCoro::Task<void> writeAccountFile(QString name, QByteArray bytes);
    virtual QCoro::Task<QByteArray> readAccountFile(QString name);

    // Afterwards every read and write fails. A storage whose writes run on a
    // worker completes once those under way have ended.
    virtual QCoro::Task<void> close() = 0;
};

}  // namespace tarvo
