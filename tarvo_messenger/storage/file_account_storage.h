#pragma once

#include <QString>

#include "message_pipeline/account_storage.h"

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

}  // namespace tarvo
