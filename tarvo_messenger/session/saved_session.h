#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace tarvo {

// A remembered login: server origin, user id, bearer token and its expiry.
struct SavedSession {
    QString server;
    QString user;
    QString token;
    // Unix time in seconds; expired from that second on. None: never expires.
    std::optional<qint64> expiresAt;

    // The saved session text (format in session_keys.h).
    QString encode() const;
    // Throws FormatError ("Invalid saved session", or "Invalid JSON" for text
    // that is not JSON at all).
    static SavedSession decode(const QString& text);

    bool expired() const;
    // As expired(), at the given Unix time in whole seconds.
    bool expiredAt(qint64 nowSeconds) const;

    bool operator==(const SavedSession&) const = default;
};

}  // namespace tarvo
