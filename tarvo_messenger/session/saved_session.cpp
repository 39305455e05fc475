/*
 * Turns a remembered login into one JSON text and back, and tells whether it has expired. Decoding
 * checks the format version first, then the three strings, the token's length and the optional
 * expiry, and stops at the first mismatch. A decoded session therefore has a token that is neither
 * empty nor too long, while its server and user are only known to be strings.
 */
#include "tarvo_messenger/session/saved_session.h"

#include <QDateTime>
#include <limits>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/session/session_keys.h"

namespace tarvo {

namespace keys = session_keys;

namespace {

[[noreturn]] void invalid() {
    throw FormatError("Invalid saved session");
}

// A JSON integer as qint64; 1.0 and 1.5 are not integers.
std::optional<qint64> strictInteger(const nlohmann::ordered_json& value) {
    // The unsigned case comes first because the library's is_number_integer() is true for unsigned
    // values too. 9223372036854775808, one above the qint64 maximum, gives none here instead of
    // wrapping to a negative number.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

QString requireString(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) invalid();
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QString SavedSession::encode() const {
    nlohmann::ordered_json object;
    object[keys::kVersion] = keys::kFormatVersion;
    object[keys::kServer] = server.toStdString();
    object[keys::kUser] = user.toStdString();
    object[keys::kToken] = token.toStdString();
    if (expiresAt) object[keys::kExpiresAt] = *expiresAt;
    return QString::fromStdString(object.dump());
}

SavedSession SavedSession::decode(const QString& text) {
    // Throws the fixed "Invalid JSON", never the library's text: that could quote the token.
    const auto parsed = parseJson(text);
    if (!parsed.is_object()) invalid();

    const auto version = parsed.find(keys::kVersion);
    // An empty optional is unequal to every number, so a version of "1" or 1.0 is refused just
    // like 2.
    if (version == parsed.end() || strictInteger(*version) != keys::kFormatVersion) invalid();
    SavedSession session;
    session.server = requireString(parsed, keys::kServer);
    session.user = requireString(parsed, keys::kUser);
    session.token = requireString(parsed, keys::kToken);
    if (session.token.isEmpty() || session.token.size() > keys::kMaxTokenLength) invalid();

    const auto expires = parsed.find(keys::kExpiresAt);
    if (expires != parsed.end() && !expires->is_null()) {
        session.expiresAt = strictInteger(*expires);
        // None from strictInteger means a wrong type or range and must not pass as the none that
        // means no expiry; otherwise 1.5 would give a session that never expires.
        if (!session.expiresAt) invalid();
    }
    return session;
}

bool SavedSession::expired() const {
    return expiredAt(QDateTime::currentSecsSinceEpoch());
}

bool SavedSession::expiredAt(qint64 nowSeconds) const {
    // With an expiry of 100, the session is still good at 99 and expired at 100.
    return expiresAt && nowSeconds >= *expiresAt;
}

}  // namespace tarvo
