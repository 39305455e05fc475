/*
 * Decides which picture and video sources a post may use, before and after a download. Address
 * checks work on text alone and return nothing on refusal, while the byte checks throw
 * FormatError. The video address check builds on the picture one, so a stricter host rule there
 * covers both.
 */
#include "tarvo_messenger/posts/post_media.h"

#include <QLatin1StringView>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/posts/picture_headers.h"

namespace tarvo {

namespace {

bool digitsAndDots(const QString& host) {
    for (const QChar c : host) {
        if (c != u'.' && (c < u'0' || c > u'9')) return false;
    }
    return true;
}

}  // namespace

std::optional<QUrl> externalImageUri(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // port(443) gives 443 when no port is written, so an absent port and ":443" pass while ":8443"
    // fails.
    if (!url.isValid() || url.scheme() != u"https" || !url.userInfo().isEmpty() || url.port(443) != 443 ||
        url.hasFragment()) {
        return std::nullopt;
    }
    const QString host = url.host().toLower();
    // A trailing dot is refused because "printer.local." would otherwise slip past the suffix
    // tests; the colon test catches IPv6 literals, digitsAndDots IPv4 ones.
    if (!host.contains(u'.') || host.endsWith(u'.') || host.endsWith(u".local") || host.endsWith(u".localhost") ||
        host.endsWith(u".internal") || host.contains(u':') || digitsAndDots(host)) {
        return std::nullopt;
    }
    return url;
}

std::optional<QUrl> externalVideoUri(const QString& text) {
    std::optional<QUrl> url = externalImageUri(text);
    // The path excludes the query: "clip.MP4?x=1" passes, "clip?f=a.mp4" does not.
    if (!url || !url->path().toLower().endsWith(u".mp4")) return std::nullopt;
    return url;
}

QByteArray dataImageBytes(const QString& source) {
    if (source.size() > kMaxDataUriChars) throw FormatError("");
    static const QLatin1StringView kPrefixes[] = {QLatin1StringView("data:image/png;base64,"),
                                                  QLatin1StringView("data:image/jpeg;base64,"),
                                                  QLatin1StringView("data:image/webp;base64,")};
    for (const QLatin1StringView prefix : kPrefixes) {
        if (!source.startsWith(prefix)) continue;
        const QByteArray encoded = QStringView(source).mid(prefix.size()).toLatin1();
        // Aborting on errors rejects malformed Base64 instead of skipping bad characters and
        // returning altered bytes.
        const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) throw FormatError("");
        return *decoded;
    }
    throw FormatError("");
}

void checkFetchedPicture(const QByteArray& bytes) {
    if (!previewableImage(bytes)) throw FormatError("");
}

void checkFetchedVideo(const QByteArray& bytes) {
    if (bytes.size() < 12 || bytes.mid(4, 4) != "ftyp") throw FormatError("Not an MP4");
}

}  // namespace tarvo
