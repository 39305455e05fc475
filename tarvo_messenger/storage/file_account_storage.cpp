#include "tarvo_messenger/storage/file_account_storage.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "message_pipeline/async/background.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/server_identity.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {

namespace {

constexpr char kClosed[] = "Storage closed";

[[noreturn]] void failWrite(const QString& reason) {
    throw Error(u"Could not write account document: "_s + reason);
}

// Flushes the file's data to the disk, not just to the system's cache.
void syncToDisk(QFile& file) {
#ifdef Q_OS_WIN
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())))) failWrite(u"flush failed"_s);
#else
    if (::fsync(file.handle()) != 0) failWrite(QString::fromLocal8Bit(std::strerror(errno)));
#endif
}

// Makes the rename itself durable; Windows has no directory handle to flush.
void syncFolder([[maybe_unused]] const QString& folder) {
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#endif
}

std::optional<nlohmann::ordered_json> readFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) throw Error(u"Could not read account document: "_s + file.errorString());
    const QByteArray bytes = file.readAll();
    if (!isValidUtf8(bytes)) throw FormatError("Invalid UTF-8");
    auto json = parseJson(bytes);
    if (!json.is_object()) throw TypeError("Account document is not an object");
    return json;
}

void writeFile(const QString& path, const QByteArray& text) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) failWrite(u"cannot create folder"_s);
    const QString temporary = path + u".tmp"_s;
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) failWrite(file.errorString());
    if (file.write(text) != text.size() || !file.flush()) failWrite(file.errorString());
    syncToDisk(file);
    file.close();
    // std::filesystem::rename replaces the target on both systems (QFile::rename would not).
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(temporary.toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error) failWrite(QString::fromStdString(error.message()));
    syncFolder(folder);
}

}  // namespace

FileAccountStorage::FileAccountStorage(QString file) : m_file(std::move(file)) {}

QCoro::Task<std::optional<nlohmann::ordered_json>> FileAccountStorage::read() {
    if (m_closed) throw StateError(kClosed);
    const QString path = m_file;
    QCoro::Task<std::optional<nlohmann::ordered_json>> reading =
        runOnWorker<std::optional<nlohmann::ordered_json>>([path] { return readFile(path); });
    std::optional<nlohmann::ordered_json> document = co_await std::move(reading);
    co_return document;
}

QCoro::Task<void> FileAccountStorage::write(QByteArray documentText) {
    if (m_closed) throw StateError(kClosed);
    const QString path = m_file;
    QCoro::Task<void> writing = runOnWorker<void>([path, documentText] { writeFile(path, documentText); });
    co_await std::move(writing);
}

QCoro::Task<void> FileAccountStorage::close() {
    m_closed = true;
    co_return;
}

QCoro::Task<std::unique_ptr<AccountStorage>> openAccountStorage(QString origin, QString userId, QString supportFolder) {
    const QString name = u"account-"_s + accountIdentityDigest(origin, userId) + u".json"_s;
    co_return std::make_unique<FileAccountStorage>(QDir(supportFolder).filePath(name));
}

}  // namespace tarvo
