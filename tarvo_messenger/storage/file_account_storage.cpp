#include "tarvo_messenger/storage/file_account_storage.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/async/background.h"
#include "message_pipeline/async/shared_task.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/storage/piece_writer.h"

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

// Makes "<path>.tmp" hold the bytes fill writes, flushed to the disk.
void fillTemporary(QFile& file, bool reused, const std::function<void(QFile&)>& fill) {
    const auto mode = reused ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!file.open(mode | QIODevice::Unbuffered)) failWrite(file.errorString());
    fill(file);
    syncToDisk(file);
    file.close();
}

// Renames temporary over path; durable once path's folder is flushed.
void renameInto(const QString& temporary, const QString& path) {
    // std::filesystem::rename replaces the target on both systems (QFile::rename would not).
    std::error_code error;
    std::filesystem::rename(nativePath(temporary), nativePath(path), error);
    if (error) failWrite(QString::fromStdString(error.message()));
}

// Renames temporary over path, durably: path then holds the new bytes.
void renameOver(const QString& temporary, const QString& path) {
    renameInto(temporary, path);
    syncFolder(QFileInfo(path).absolutePath());
}

void makeFolder(const QString& path) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) failWrite(u"cannot create folder"_s);
}

// A file itself, not a symbolic link nor a folder.
bool isPlainFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

// A plain file that no other name holds: safe to overwrite in place.
bool isOwnFile(const QString& path) {
    const auto native = nativePath(path);
    std::error_code error;
    return isPlainFile(native) && std::filesystem::hard_link_count(native, error) == 1 && !error;
}

// Removes a leftover file or symbolic link by its name; never a folder.
void removeFile(const QString& path) {
    const auto native = nativePath(path);
    std::error_code error;
    const auto type = std::filesystem::symlink_status(native, error).type();
    if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::symlink) {
        std::filesystem::remove(native, error);
    }
}

// Writes the file whole through fill into "<path>.tmp", flushes it to the
// disk and renames it over path, so path holds the old or the new bytes.
void replaceFile(const QString& path, const std::function<void(QFile&)>& fill) {
    makeFolder(path);
    const QString temporary = path + u".tmp"_s;
    if (!isOwnFile(temporary)) removeFile(temporary);  // never written through another name
    QFile file(temporary);
    fillTemporary(file, false, fill);
    renameOver(temporary, path);
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    replaceFile(path, [&](QFile& file) {
        if (file.write(bytes) != bytes.size()) failWrite(file.errorString());
    });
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

// The spare: the version of the document that the last rename replaced,
// kept as "<file>.old" for the next write to overwrite in place. A write
// thus neither allocates a long document's blocks anew nor frees the old
// ones (which, on a disk that discards freed blocks, costs more than the
// write); the cost is a second copy on the disk while the storage is open.
// The rename only drops a name: the current version gets the spare's name
// first, by a hard link. Where links fail, every write makes a new file.
struct FileAccountStorage::Spare {
    explicit Spare(const QString& file) : document(file), temporary(file + u".tmp"_s), path(file + u".old"_s) {}

    // On the writer's thread: readies "<file>.tmp" to be filled; true when it
    // holds an old version to overwrite. A file that another name holds (the
    // document itself, after a crash between the link and the rename) is
    // never written through: its name goes.
    bool claim() {
        std::lock_guard lock(mutex);
        if (isOwnFile(path)) {
            std::error_code error;
            std::filesystem::rename(nativePath(path), nativePath(temporary), error);
            if (!error) return true;
        }
        removeFile(path);
        if (isOwnFile(temporary)) return true;
        removeFile(temporary);
        return false;
    }

    // The document through the spare: fills "<file>.tmp" (the spare when
    // there is one) from the document's texts, flushes it, keeps the current
    // version as the next spare and renames the new one over it. The rename
    // is durable once the folder is flushed (flushFolder).
    void place(const AccountDocument& text) {
        makeFolder(document);
        QFile file(temporary);
        const bool reused = claim();
        fillTemporary(file, reused, [&](QFile& out) {
            const qint64 spareSize = reused ? out.size() : 0;
            PieceWriter writer(out);
            text.writeText([&](const char* data, qsizetype size) { writer.put(data, size); });
            writer.finish();
            // An overwritten spare may have been longer; cutting one that the
            // write already made longer would only cost a metadata change.
            if (writer.size() < spareSize && !out.resize(writer.size())) failWrite(out.errorString());
        });
        keepCurrent();
        try {
            renameInto(temporary, document);
        } catch (...) {
            release();
            throw;
        }
        release();
    }

    void write(const AccountDocument& text) {
        place(text);
        flushFolder();
    }

    void flushFolder() const { syncFolder(QFileInfo(document).absolutePath()); }

    // On the writer's thread, between the flush and the rename.
    void keepCurrent() {
        std::lock_guard lock(mutex);
        removeFile(path);
        if (closed) return;
        std::error_code error;  // no document yet, or no links here: the rename frees the old version
        std::filesystem::create_hard_link(nativePath(document), nativePath(path), error);
    }

    // On the writer's thread, after the rename or its failure: a storage
    // closed meanwhile keeps no spare.
    void release() {
        std::lock_guard lock(mutex);
        if (closed) removeFile(path);
    }

    // From close(), on a worker: no spare stays, and none is kept after.
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        removeFile(path);
    }

    const QString document;
    const QString temporary;
    const QString path;
    std::mutex mutex;
    bool closed = false;
    // The folder's flush after the last placed document, on the owner's
    // thread only; kept here so that it outlives the storage.
    SharedTask<void> settling;
};

FileAccountStorage::FileAccountStorage(QString file)
    : m_file(std::move(file)), m_spare(std::make_shared<Spare>(m_file)) {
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

QCoro::Task<void> FileAccountStorage::writeOnWorker(std::function<void()> work) {
    std::erase_if(m_writes, [](const Completion& write) { return write.isCompleted(); });
    // Ends with the worker: a task nobody awaits any more still runs to its end.
    struct Ended {
        Completion completion;
        ~Ended() { completion.complete(); }
    } ended;
    m_writes.push_back(ended.completion);
    QCoro::Task<void> writing = runOnWorker<void>(std::move(work));
    co_await std::move(writing);
}

QCoro::Task<void> FileAccountStorage::write(QByteArray documentText) {
    if (m_closed) throw StateError(kClosed);
    const QString path = m_file;
    QCoro::Task<void> writing = writeOnWorker([path, documentText] { writeBytes(path, documentText); });
    co_await std::move(writing);
}

QCoro::Task<void> FileAccountStorage::writeDocument(AccountDocument document) {
    if (m_closed) throw StateError(kClosed);
    // The caller cached every text: the worker only reads the shared parts.
    QCoro::Task<void> writing = writeOnWorker([document, spare = m_spare] { spare->write(document); });
    co_await std::move(writing);
}

QCoro::Task<void> FileAccountStorage::placeDocument(AccountDocument document) {
    if (m_closed) throw StateError(kClosed);
    std::shared_ptr<Spare> spare = m_spare;  // this storage may be gone when the worker is done
    QCoro::Task<void> placing = writeOnWorker([document, spare] { spare->place(document); });
    co_await std::move(placing);
    // Renamed into place: only the folder's flush is left, which runs while
    // the caller goes on (close() still waits for it).
    spare->settling = SharedTask<void>(writeOnWorker([spare] { spare->flushFolder(); }));
}

QCoro::Task<void> FileAccountStorage::settled() {
    const SharedTask<void> settling = m_spare->settling;
    if (!settling.isValid()) co_return;
    QCoro::Task<void> waiting = settling.get();
    co_await std::move(waiting);
}

QCoro::Task<void> FileAccountStorage::writeAccountFile(QString name, QByteArray bytes) {
    if (m_closed) throw StateError(kClosed);
    const QString path = folderPath(name);
    QCoro::Task<void> writing = writeOnWorker([path, bytes] { writeBytes(path, bytes); });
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
    const std::vector<Completion> writes = std::exchange(m_writes, {});
    for (const Completion& write : writes) {
        const CompletionAwaiter ended = write.wait();
        co_await ended;
    }
    QCoro::Task<void> removing = runOnWorker<void>([spare = m_spare] { spare->close(); });
    co_await std::move(removing);
}

QCoro::Task<std::unique_ptr<AccountStorage>> openAccountStorage(QString origin, QString userId, QString supportFolder) {
    const QString name = u"account-"_s + accountIdentityDigest(origin, userId) + u".json"_s;
    co_return std::make_unique<FileAccountStorage>(QDir(supportFolder).filePath(name));
}

}  // namespace tarvo
