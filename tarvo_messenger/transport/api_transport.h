#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

#include "message_pipeline/account/api_requester.h"
#include "tarvo_messenger/transport/reply_reader.h"

class QNetworkAccessManager;

namespace tarvo {

// The only way to the server's JSON REST API under "/api/v1/": bearer
// authentication, JSON bodies, no redirects, two time-outs and a cap on the
// answer's size. One per signed-in account; short-lived ones without a token
// serve sign-in. Several requests may be in flight at once.
class ApiTransport : public QObject, public ApiRequester {
    Q_OBJECT

public:
    // address goes through normalizeServerUrl (ArgumentError "Use HTTPS server
    // origin", FormatError). An empty token sends no "Authorization" header.
    ApiTransport(const QString& address, const QString& token, ReplyLimits limits = {});
    ~ApiTransport() override;

    bool metadataOnly() const override { return m_metadataOnly; }
    // Set once, right after construction, on the account's transport.
    void setMetadataOnly(bool metadataOnly) { m_metadataOnly = metadataOnly; }
    // The canonical server origin requests go to.
    QString origin() const { return m_origin; }
    QString token() const { return m_token; }
    QString identityOrigin() const override;

    // See ApiRequester::request. path must begin with "/api/v1/"; anything
    // else, dot segments or a fragment: ArgumentError("Invalid API path"), so a
    // path from outside text can never carry the token to another host.
    // Coroutine: does not touch the transport after its first suspension.
    QCoro::Task<nlohmann::ordered_json> request(QString method, QString path,
                                                std::optional<nlohmann::ordered_json> body) override;
    // Aborts every request in flight (they fail with NetworkError); later
    // requests fail with NetworkError("HTTP client is closed").
    void close();

    // For the program's end, once its screens are gone: completes when every
    // transport is destroyed or limit has passed, the event loop running
    // meanwhile, so the readers of requests still in flight unwind and no
    // network thread is left working while the program's globals go.
    static QCoro::Task<void> settled(std::chrono::milliseconds limit);

    // POST "/api/v1/auth/register" when registerAccount, else "/api/v1/auth/login".
    // The user name is sent trimmed, the password as typed.
    QCoro::Task<nlohmann::ordered_json> authenticate(QString username, QString password,
                                                     std::optional<QString> loginKind, bool registerAccount);
    // GET "/api/v1/me": "kind" and "id" of the own account.
    QCoro::Task<nlohmann::ordered_json> me();
    QCoro::Task<nlohmann::ordered_json> logout();
    // GET "/api/v1/keys?user_id=..."; ApiException 404 when the user has none.
    QCoro::Task<nlohmann::ordered_json> publicKey(QString userId);
    QCoro::Task<nlohmann::ordered_json> publishKey(QString publicKeyHex);
    QCoro::Task<nlohmann::ordered_json> rotateKey(QString previousKeyHex, QString publicKeyHex, QString password);
    QCoro::Task<nlohmann::ordered_json> cancelKeyRotation(QString previousKeyHex, QString publicKeyHex);
    // Start, then 49,152-byte pieces one after the other, then complete; stops
    // after the start when the server answers "ready" true. Throws FormatError
    // for a record without its keys or with invalid Base64 "data".
    QCoro::Task<void> uploadAttachment(nlohmann::ordered_json record) override;

private:
    bool m_metadataOnly = false;
    QString m_origin;
    QUrl m_base;
    QString m_token;
    ReplyLimits m_limits;
    bool m_closed = false;
    std::unique_ptr<QNetworkAccessManager> m_client;
};

}  // namespace tarvo
