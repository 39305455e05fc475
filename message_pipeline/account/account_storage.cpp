/*
 * Default behaviour for a storage that supplies only read(), write() and close(). Loading hands
 * the parsed JSON to a worker, and placing goes through writeDocument() to write(), so one
 * override of write() serves both. Account files are refused.
 */
#include "message_pipeline/account/account_storage.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/async/background.h"
#include "message_pipeline/errors.h"

namespace tarvo {

QCoro::Task<std::optional<AccountDocument>> AccountStorage::readDocument() {
    std::optional<nlohmann::ordered_json> stored = co_await read();
    if (!stored) co_return std::nullopt;
    // The JSON is moved into the closure; mutable lets it be moved on without a copy.
    QCoro::Task<AccountDocument> splitting = runOnWorker<AccountDocument>([json = std::move(*stored)]() mutable {
        AccountDocument document = AccountDocument::fromJson(std::move(json));
        document.cacheText();
        document.indexMessages();
        return document;
    });
    AccountDocument document = co_await std::move(splitting);
    co_return document;
}

QCoro::Task<void> AccountStorage::writeDocument(AccountDocument document) {
    QByteArray text = document.toBytes();
    co_await write(std::move(text));
}

QCoro::Task<void> AccountStorage::placeDocument(AccountDocument document) {
    QCoro::Task<void> writing = writeDocument(std::move(document));
    co_await std::move(writing);
}

QCoro::Task<void> AccountStorage::settled() {
    // Nothing is pending here, as placeDocument() above already awaited the write.
    co_return;
}

QCoro::Task<void> AccountStorage::writeAccountFile(QString, QByteArray) {
    throw StateError("No account folder");
    // Makes this a coroutine, so the error surfaces on co_await, not at the call.
    co_return;
}

QCoro::Task<QByteArray> AccountStorage::readAccountFile(QString) {
    throw StateError("No account folder");
    co_return QByteArray();
}

}  // namespace tarvo
