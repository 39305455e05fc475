#include "tarvo_messenger/storage/file_account_storage.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/async/background.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/server_identity.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {

namespace {

constexpr char kClosed[] = "Storage closed";
// Pieces of the document are gathered into blocks of this size before each
// write: few system calls, and no joined copy of the whole text.
constexpr qsizetype kWriteBlock = 1 << 20;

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

// The document checked and split on the worker: its message records stay
// texts, every other part gets its text now, before anyone shares it, and
// the message ids are indexed for the merges to come.
std::optional<AccountDocument> readDocumentFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) throw Error(u"Could not read account document: "_s + file.errorString());
    const QByteArray bytes = file.readAll();
    AccountDocument document =
        AccountDocument::fromText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    document.cacheText();
    document.indexMessages();
    return document;
}

std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// Called between the flush and the rename; returns once the file's old
// version needs nothing more from the rename.
using BeforeRename = std::function<void()>;

// Writes the file whole through fill into "<path>.tmp", flushes it to the
// disk and renames it over path, so path holds the old or the new bytes.
void replaceFile(const QString& path, const std::function<void(QFile&)>& fill, const BeforeRename& beforeRename = {}) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) failWrite(u"cannot create folder"_s);
    const QString temporary = path + u".tmp"_s;
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) failWrite(file.errorString());
    fill(file);
    syncToDisk(file);
    file.close();
    if (beforeRename) beforeRename();
    // std::filesystem::rename replaces the target on both systems (QFile::rename would not).
    std::error_code error;
    std::filesystem::rename(nativePath(temporary), nativePath(path), error);
    if (error) failWrite(QString::fromStdString(error.message()));
    syncFolder(folder);
}

void writeAll(QFile& file, const char* data, qsizetype size) {
    if (file.write(data, size) != size) failWrite(file.errorString());
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    replaceFile(path, [&](QFile& file) { writeAll(file, bytes.constData(), bytes.size()); });
}

void writeDocumentText(const QString& path, const AccountDocument& document, const BeforeRename& beforeRename) {
    replaceFile(
        path,
        [&](QFile& file) {
            QByteArray block;
            block.reserve(kWriteBlock);
            document.writeText([&](const char* data, qsizetype size) {
                if (block.size() + size > kWriteBlock && !block.isEmpty()) {
                    writeAll(file, block.constData(), block.size());
                    block.resize(0);
                }
                if (size >= kWriteBlock) {
                    writeAll(file, data, size);  // a large piece (a pad vault of old) goes out as it is
                } else {
                    block.append(data, size);
                }
            });
            writeAll(file, block.constData(), block.size());
        },
        beforeRename);
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw Error(u"Could not read account file: "_s + file.errorString());
    return file.readAll();
}

bool isValidFileName(const QString& name) {
    if (name.isEmpty() || name.startsWith(u'.') || name.endsWith(u".tmp"_s)) return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
               c == u'_' || c == u'.';
    });
}

}  // namespace

// The document's replaced versions: "<file>.old" links the version the next
// rename replaces, so the rename only drops a name and the blocks are freed
// by a removal that runs on its own.
struct FileAccountStorage::Retired {
    explicit Retired(const QString& file) : path(file + u".old"_s) {}

    // On the writer's thread, before the rename: once the last removal has
    // ended (and a leftover of a crash is gone), links the current version.
    // Without a link (no such file, or a file system without links) the
    // rename frees the old version itself.
    void keepCurrent(const QString& file) {
        pending().waitForFinished();
        std::error_code error;
        std::filesystem::remove(nativePath(path), error);
        if (error || !QFile::exists(file)) return;
        std::filesystem::create_hard_link(nativePath(file), nativePath(path), error);
        linked = !error;
    }

    // On the writer's thread, after the rename or its failure.
    void release() {
        if (!linked) return;
        linked = false;
        std::lock_guard lock(mutex);
        if (closed) {
            removeOld(path);  // nobody waits for a removal after close
            return;
        }
        removal = QtConcurrent::run([old = path] { removeOld(old); });
    }

    // The removal under way, if any; after close(), none starts any more.
    QFuture<void> pending(bool closing = false) {
        std::lock_guard lock(mutex);
        closed = closed || closing;
        return removal;
    }

    static void removeOld(const QString& old) {
        std::error_code error;
        std::filesystem::remove(nativePath(old), error);  // a leftover goes with the next write
    }

    const QString path;
    bool linked = false;  // only the writer's thread touches it
    std::mutex mutex;
    QFuture<void> removal;
    bool closed = false;
};

FileAccountStorage::FileAccountStorage(QString file)
    : m_file(std::move(file)), m_retired(std::make_shared<Retired>(m_file)) {
    const QFileInfo info(m_file);
    m_folder = info.dir().filePath(info.completeBaseName());
}

QString FileAccountStorage::folderPath(const QString& name) const {
    if (!isValidFileName(name)) throw ArgumentError("Invalid file name");
    return QDir(m_folder).filePath(name);
}

QCoro::Task<std::optional<nlohmann::ordered_json>> FileAccountStorage::read() {
    if (m_closed) throw StateError(kClosed);
    const QString path = m_file;
    QCoro::Task<std::optional<nlohmann::ordered_json>> reading =
        runOnWorker<std::optional<nlohmann::ordered_json>>([path] { return readFile(path); });
    std::optional<nlohmann::ordered_json> document = co_await std::move(reading);
    co_return document;
}

QCoro::Task<std::optional<AccountDocument>> FileAccountStorage::readDocument() {
    if (m_closed) throw StateError(kClosed);
    const QString path = m_file;
    QCoro::Task<std::optional<AccountDocument>> reading =
        runOnWorker<std::optional<AccountDocument>>([path] { return readDocumentFile(path); });
    std::optional<AccountDocument> document = co_await std::move(reading);
    co_return document;
}

QCoro::Task<void> FileAccountStorage::write(QByteArray documentText) {
    if (m_closed) throw StateError(kClosed);
    const QString path = m_file;
    QCoro::Task<void> writing = runOnWorker<void>([path, documentText] { writeBytes(path, documentText); });
    co_await std::move(writing);
}

QCoro::Task<void> FileAccountStorage::writeDocument(AccountDocument document) {
    if (m_closed) throw StateError(kClosed);
    const QString path = m_file;
    // The caller cached every text: the worker only reads the shared parts.
    QCoro::Task<void> writing = runOnWorker<void>([path, document, retired = m_retired] {
        try {
            writeDocumentText(path, document, [&] { retired->keepCurrent(path); });
        } catch (...) {
            retired->release();
            throw;
        }
        retired->release();
    });
    co_await std::move(writing);
}

QCoro::Task<void> FileAccountStorage::writeAccountFile(QString name, QByteArray bytes) {
    if (m_closed) throw StateError(kClosed);
    const QString path = folderPath(name);
    QCoro::Task<void> writing = runOnWorker<void>([path, bytes] { writeBytes(path, bytes); });
    co_await std::move(writing);
}

QCoro::Task<QByteArray> FileAccountStorage::readAccountFile(QString name) {
    if (m_closed) throw StateError(kClosed);
    const QString path = folderPath(name);
    QCoro::Task<QByteArray> reading = runOnWorker<QByteArray>([path] { return readBytes(path); });
    QByteArray bytes = co_await std::move(reading);
    co_return bytes;
}

QCoro::Task<void> FileAccountStorage::close() {
    m_closed = true;
    QFuture<void> removal = m_retired->pending(true);
    co_await removal;
}

QCoro::Task<std::unique_ptr<AccountStorage>> openAccountStorage(QString origin, QString userId, QString supportFolder) {
    const QString name = u"account-"_s + accountIdentityDigest(origin, userId) + u".json"_s;
    co_return std::make_unique<FileAccountStorage>(QDir(supportFolder).filePath(name));
}

}  // namespace tarvo
