#include "message_pipeline/account/account_storage.h"

#include <QCoroTask>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/errors.h"

namespace tarvo {

QCoro::Task<void> AccountStorage::writeDocument(AccountDocument document) {
    QByteArray text = document.toBytes();
    co_await write(std::move(text));
}

QCoro::Task<void> AccountStorage::writeAccountFile(QString, QByteArray) {
    throw StateError("No account folder");
    co_return;
}

QCoro::Task<QByteArray> AccountStorage::readAccountFile(QString) {
    throw StateError("No account folder");
    co_return QByteArray();
}

}  // namespace tarvo
