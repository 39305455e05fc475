#pragma once

#include <QCoroFwd>
#include <QString>
#include <memory>

#include "message_pipeline/account/account_storage.h"

namespace tarvo {

// The account document in one file, replaced as a whole on every write:
// the text goes to "<file>.tmp", is flushed to the disk, and is then renamed
// over the file. Disk work runs on a worker thread.
class FileAccountStorage : public AccountStorage {
public:
    explicit FileAccountStorage(QString file);

    const QString& file() const { return m_file; }
    bool isClosed() const { return m_closed; }

    QCoro::Task<std::optional<nlohmann::ordered_json>> read() override;
    QCoro::Task<void> write(QByteArray documentText) override;
    QCoro::Task<void> close() override;

private:
    QString m_file;
    bool m_closed = false;
};

// The storage of one account: "account-" + the account identity digest of
// origin and userId + ".json" in supportFolder (the platform's
// application-support folder). Neither creates nor reads the file; both
// built-in origins give the same file.
QCoro::Task<std::unique_ptr<AccountStorage>> openAccountStorage(QString origin, QString userId, QString supportFolder);

}  // namespace tarvo
