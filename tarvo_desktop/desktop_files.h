#pragma once

#include <QLatin1StringView>
#include <QString>
#include <filesystem>

namespace tarvo {

// Names in the application-support folder.
// "desktop-settings.json" holds one object: {"notifications": false}.
inline constexpr QLatin1StringView kSettingsFileName{"desktop-settings.json"};
inline constexpr QLatin1StringView kNotificationsKey{"notifications"};
inline constexpr QLatin1StringView kExportsFolderName{"exports"};

// The notification switch from the settings file: false exactly when
// "notifications" is the JSON value false; a missing or unreadable file, or
// any other content, reads as true.
bool readNotificationsWanted(const QString& settingsPath);

// Writes the settings file beside itself as ".tmp", flushed to disk, then
// renames it over the old one. Throws StateError when a step fails.
void writeNotificationsWanted(const QString& settingsPath, bool wanted);

// Deletes each folder directly inside exports modified strictly earlier than
// 24 hours before now, with its content. Files and links directly inside are
// left alone, and nothing follows a link. Failures on one folder are skipped.
void cleanExports(const std::filesystem::path& exports, std::filesystem::file_time_type now);

// Writes a received file as "attachment.<lower-case extension>" in a new
// folder "attachment-<unique>" inside exports: owner-only, never executable,
// flushed to disk, never through a link. Returns the file's path. Throws
// StateError when the folder or the file cannot be made or written.
QString exportAttachment(const QString& exports, const QByteArray& bytes, const QString& fileName);

}  // namespace tarvo
