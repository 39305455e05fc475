/*
 * Turns two environment variables into the origin of a local https server and adds the given
 * certificates to Qt's default TLS configuration for the whole process. All checks come before the
 * TLS change, so a throw leaves that configuration as it was. Sockets that already exist keep
 * their old configuration, so the call belongs before the first connection.
 */
#include "tarvo_desktop/development_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <exception>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/server_identity.h"

namespace tarvo {

std::optional<QString> useDevelopmentServer(const QProcessEnvironment& environment) {
    const QString address = environment.value(QString(kDevServerVariable));
    const QString caPath = environment.value(QString(kDevCaVariable));
    // An address without a CA path is not "unset": it goes on and is refused below.
    if (address.isEmpty() && caPath.isEmpty()) return std::nullopt;

    QString origin;
    try {
        origin = normalizeServerUrl(address);
    } catch (const std::exception&) {
        throw StateError("The development server must be an https origin");
    }
    const QString host = QUrl(origin).host();
    // QUrl returns an IPv6 host without its brackets, so [::1] in the origin compares as ::1.
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("::1") && host != QLatin1String("localhost")) {
        throw StateError("The development server must run on this machine");
    }
    QFile file(caPath);
    if (caPath.isEmpty() || !file.open(QIODevice::ReadOnly)) throw StateError("Cannot read the development CA");
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // fromData reports data without a certificate as an empty list, not as an error.
    if (authorities.isEmpty()) throw StateError("Cannot read the development CA");

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return origin;
}

}  // namespace tarvo
