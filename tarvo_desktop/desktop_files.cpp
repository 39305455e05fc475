/*
 * Keeps the desktop's notification switch in a small JSON file and puts received attachments on
 * disk, each in a folder of its own. Reading the switch falls back to true on bad content, while
 * the two writers flush to disk and throw StateError on failure. Exported folders outlive the call
 * that made them; cleanExports later removes them by age.
 */
#include "tarvo_desktop/desktop_files.h"

#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "message_pipeline/errors.h"

namespace tarvo {

namespace fs = std::filesystem;

bool readNotificationsWanted(const QString& settingsPath) {
    QFile file(settingsPath);
    if (!file.open(QIODevice::ReadOnly)) return true;
    // The last argument turns parse exceptions off: broken text, an empty file included, gives a
    // discarded value instead.
    const auto settings = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) return true;
    const auto member = settings.find(std::string(kNotificationsKey.data(), kNotificationsKey.size()));
    // is_boolean has to come before get<bool>, which throws on another type. So {"notifications":
    // 0} reads as true, as does an object without the key.
    return !(member != settings.end() && member->is_boolean() && !member->get<bool>());
}

void writeNotificationsWanted(const QString& settingsPath, bool wanted) {
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    settings[std::string(kNotificationsKey.data(), kNotificationsKey.size())] = wanted;
    const std::string text = settings.dump();

    const QString temporary = settingsPath + QLatin1String(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw StateError("Cannot write desktop settings");
    // flush must precede fsync: it hands QFile's own buffer to the kernel, and fsync can only
    // store what the kernel already has.
    const bool written = file.write(text.data(), static_cast<qint64>(text.size())) == qint64(text.size()) &&
                         file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    // rename(2) replaces an existing target in one step; QFile::rename would refuse it.
    if (!written ||
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(settingsPath).constData()) != 0) {
        QFile::remove(temporary);
        throw StateError("Cannot write desktop settings");
    }
}

void cleanExports(const fs::path& exports, fs::file_time_type now) {
    const auto limit = now - std::chrono::hours(24);
    std::error_code error;
    for (fs::directory_iterator it(exports, error), end; !error && it != end; it.increment(error)) {
        // Separate from the loop's own error, so a folder that fails is skipped while the
        // iteration goes on.
        std::error_code entryError;
        // symlink_status: a link to a folder is a link, never the folder behind it.
        if (!fs::is_directory(it->symlink_status(entryError)) || entryError) continue;
        const auto modified = fs::last_write_time(it->path(), entryError);
        if (entryError || !(modified < limit)) continue;
        fs::remove_all(it->path(), entryError);  // remove_all removes links, not their targets
    }
}

QString exportAttachment(const QString& exports, const QByteArray& bytes, const QString& fileName) {
    // mkdtemp: a fresh folder (mode 0700) that no one else could have prepared.
    QTemporaryDir folder(exports + QLatin1String("/attachment-XXXXXX"));
    if (!folder.isValid()) throw StateError("Cannot create the export folder");
    // Otherwise the destructor would delete the folder on return, and the returned path would lead
    // nowhere.
    folder.setAutoRemove(false);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // For "archive.tar.GZ" the last dot is at 11, so mid(12) gives "GZ" and the file becomes
    // "attachment.gz".
    QString path = folder.filePath(QLatin1String("attachment.") + fileName.mid(dot + 1).toLower());
    QFile file(path);
    // NewOnly (O_EXCL) refuses an existing name, a link included.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw StateError("Cannot write the attachment");
    // The permissions are narrowed while the file is still empty, before any content goes in.
    const bool written = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!written) {
        QFile::remove(path);
        throw StateError("Cannot write the attachment");
    }
    return path;
}

}  // namespace tarvo
