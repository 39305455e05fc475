/*
 * Keeps the account document and its files in memory behind the coroutine interface of a storage.
 * An unset text means that no document exists, and both ways of reading it then give nullopt.
 * After close(), reads and writes throw StateError, which the caller meets when it awaits the
 * task.
 */
#include "tests/support/memory_account_storage.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

namespace tarvo::test {

QCoro::Task<std::optional<nlohmann::ordered_json>> MemoryAccountStorage::read() {
    if (closed) throw StateError("Storage closed");
    if (!text) co_return std::nullopt;
    auto json = parseJson(*text);
    if (!json.is_object()) throw TypeError("Account document is not an object");
    co_return json;
}

QCoro::Task<std::optional<AccountDocument>> MemoryAccountStorage::readDocument() {
    if (closed) throw StateError("Storage closed");
    if (!text) co_return std::nullopt;
    // Split as the file storage does, so the tests load through the same path.
    AccountDocument document =
        AccountDocument::fromText(std::string_view(text->constData(), std::size_t(text->size())));
    document.cacheText();
    document.indexMessages();
    co_return document;
}

QCoro::Task<void> MemoryAccountStorage::write(QByteArray documentText) {
    if (closed) throw StateError("Storage closed");
    // With failingWrites at 2, two writes throw and the third is stored. A failed write leaves the
    // old text and the count in writes as they were.
    if (failingWrites > 0) {
        --failingWrites;
        throw Error("Disk full");
    }
    text = std::move(documentText);
    ++writes;
    co_return;
}

QCoro::Task<void> MemoryAccountStorage::writeAccountFile(QString name, QByteArray bytes) {
    if (closed) throw StateError("Storage closed");
    files.insert(name, std::move(bytes));
    co_return;
}

QCoro::Task<QByteArray> MemoryAccountStorage::readAccountFile(QString name) {
    if (closed) throw StateError("Storage closed");
    const auto file = files.constFind(name);
    // An unknown name is an error, so it cannot be mistaken for an empty file.
    if (file == files.constEnd()) throw Error("No such file");
    co_return *file;
}

QCoro::Task<void> MemoryAccountStorage::close() {
    closed = true;
    co_return;
}

}  // namespace tarvo::test
