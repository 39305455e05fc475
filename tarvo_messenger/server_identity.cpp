#include "tarvo_messenger/server_identity.h"

#include <QCryptographicHash>
#include <QUrl>

#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"

namespace tarvo {

namespace {

constexpr int kHttpsPort = 443;

[[noreturn]] void notAnHttpsOrigin() {
    throw ArgumentError("Use HTTPS server origin");
}

}  // namespace

QString defaultApiUrl() {
    return QString::fromLatin1(kDefaultServerOrigin);
}

QString normalizeServerUrl(const QString& address) {
    const QString text = trimWhiteSpace(address);
    if (text.isEmpty()) notAnHttpsOrigin();  // an empty URI is a valid one, without scheme
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) throw FormatError("Invalid server address");

    if (url.scheme().toLower() != QLatin1String("https")) notAnHttpsOrigin();
    // QUrl drops an empty user-info ("https://@host"); the raw authority keeps it.
    if (url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) || !url.userInfo().isEmpty()) {
        notAnHttpsOrigin();
    }
    // hasQuery() and hasFragment() are true for a lone "?" or "#" as well.
    if (url.hasQuery() || url.hasFragment()) notAnHttpsOrigin();
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.isEmpty() && path != QLatin1String("/")) notAnHttpsOrigin();

    // FullyEncoded gives one form whatever was typed: lower case, IDN as its
    // ASCII (punycode) form, IPv6 compressed.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty()) notAnHttpsOrigin();
    QString origin = QStringLiteral("https://");
    origin += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const int port = url.port();
    if (port != -1 && port != kHttpsPort) origin += QLatin1Char(':') + QString::number(port);
    return serverEndpoint(origin);
}

QString serverEndpoint(const QString& origin) {
    return origin == QLatin1String(kIdentityServerOrigin) ? defaultApiUrl() : origin;
}

QString serverIdentity(const QString& origin) {
    return origin == QLatin1String(kDefaultServerOrigin) ? QString::fromLatin1(kIdentityServerOrigin) : origin;
}

bool sameServer(const QString& first, const QString& second) {
    return serverIdentity(first) == serverIdentity(second);
}

QString accountIdentityText(const QString& origin, const QString& userId) {
    return serverIdentity(origin) + QLatin1Char('\n') + userId;
}

QString accountIdentityDigest(const QString& origin, const QString& userId) {
    const QByteArray digest =
        QCryptographicHash::hash(accountIdentityText(origin, userId).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

}  // namespace tarvo
