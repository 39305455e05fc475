#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace tarvo {

// Limits of pictures and videos shown in posts.
inline constexpr qsizetype kMaxDataUriChars = 90000;
inline constexpr qint64 kMaxPictureDownloadBytes = 4194304;  // 4 MiB
inline constexpr int kPictureFetchSeconds = 20;
inline constexpr qint64 kMaxVideoDownloadBytes = 10485760;  // 10 MiB
inline constexpr int kVideoFetchSeconds = 60;
inline constexpr int kDecodedPictureWidth = 1024;
inline constexpr char kPostVideoFileName[] = "tarvo-video.mp4";

// The address when it may be fetched: https on port 443, no user information,
// no fragment, a dotted host that is no IP literal and no local-only name.
// Textual only: the fetcher checks the resolved addresses too.
std::optional<QUrl> externalImageUri(const QString& text);
// externalImageUri, and the path ends in ".mp4" in any letter case.
std::optional<QUrl> externalVideoUri(const QString& text);

// The picture bytes of a "data:image/png|jpeg|webp;base64," source of at most
// 90,000 characters. Throws FormatError (no message) otherwise.
QByteArray dataImageBytes(const QString& source);

// Bytes fetched for a picture must state a previewable size in their header.
// Throws FormatError (no message) otherwise.
void checkFetchedPicture(const QByteArray& bytes);
// Throws FormatError("Not an MP4") unless "ftyp" stands at offsets 4 to 7.
void checkFetchedVideo(const QByteArray& bytes);

}  // namespace tarvo
