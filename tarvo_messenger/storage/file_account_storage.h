#pragma once

#include <QCoroFwd>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/async/completion.h"

namespace tarvo {

// The account document in one file, replaced as a whole on every write:
// the text goes to "<file>.tmp", is flushed to the disk, and is then renamed
// over the file. The version a rename replaces stays as "<file>.old", the
// spare, which the next write of the document overwrites in place instead
// of making a new file: freeing and allocating a long document's blocks on
// every write would cost more than writing them. close() removes the spare,
// so a clean close leaves the document alone. The account's other files (pad
// vaults) sit in its folder, the file's path without ".json", and are
// replaced the same way without a spare. Disk work runs on a worker thread;
// close() completes once the writes under way have ended, so whoever opens
// the file next reads what they wrote.
class FileAccountStorage : public AccountStorage {
public:
    explicit FileAccountStorage(QString file);

    const QString& file() const { return m_file; }
    const QString& folder() const { return m_folder; }
    bool isClosed() const { return m_closed; }

    QCoro::Task<std::optional<nlohmann::ordered_json>> read() override;
    QCoro::Task<std::optional<AccountDocument>> readDocument() override;
    QCoro::Task<void> write(QByteArray documentText) override;
    QCoro::Task<void> writeDocument(AccountDocument document) override;
    // Completes after the rename; the folder's flush that makes it durable
    // runs on a worker meanwhile.
    QCoro::Task<void> placeDocument(AccountDocument document) override;
    QCoro::Task<void> settled() override;
    QCoro::Task<void> writeAccountFile(QString name, QByteArray bytes) override;
    QCoro::Task<QByteArray> readAccountFile(QString name) override;
    QCoro::Task<void> close() override;

private:
    QString folderPath(const QString& name) const;
    // Runs a write on a worker; close() waits for it, even when its caller is gone.
    QCoro::Task<void> writeOnWorker(std::function<void()> work);

    QString m_file;
    QString m_folder;
    bool m_closed = false;
    std::vector<Completion> m_writes;  // may hold ended ones
    struct Spare;
    std::shared_ptr<Spare> m_spare;
};

// The storage of one account: "account-" + the account identity digest of
// origin and userId + ".json" in supportFolder (the platform's
// application-support folder). Neither creates nor reads the file; both
// built-in origins give the same file.
QCoro::Task<std::unique_ptr<AccountStorage>> openAccountStorage(QString origin, QString userId, QString supportFolder);

}  // namespace tarvo
