#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

#include "message_pipeline/account/account_storage.h"

namespace tarvo::test {

// Keeps the document text in memory; counts writes and can fail them.
class MemoryAccountStorage : public AccountStorage {
public:
    MemoryAccountStorage() = default;
    explicit MemoryAccountStorage(QByteArray storedText) : text(std::move(storedText)) {}

    QCoro::Task<std::optional<nlohmann::ordered_json>> read() override;
    QCoro::Task<std::optional<AccountDocument>> readDocument() override;
    QCoro::Task<void> write(QByteArray documentText) override;
    QCoro::Task<void> writeAccountFile(QString name, QByteArray bytes) override;
    QCoro::Task<QByteArray> readAccountFile(QString name) override;
    QCoro::Task<void> close() override;

    std::optional<QByteArray> text;    // the stored document, exactly as written
    QHash<QString, QByteArray> files;  // the account's files beside it, by name
    int writes = 0;                    // successful writes
    int failingWrites = 0;             // the next this many writes fail
    bool closed = false;
};

}  // namespace tarvo::test
