/*
 * Turns a method, a path and an optional JSON body into one HTTP request on a fixed server origin
 * and gives back the answer's JSON object, or throws. Each call takes the same path: resolvePath
 * vets the path, request sends it, readReply collects the body under the limits, and interpret
 * decides between result and exception. The endpoint methods only build a body and hand on
 * request's task, while uploadAttachment awaits a chain of requests and has to watch that the
 * transport still exists. Closing is final, and a process-wide count of living transports is what
 * settled waits on.
 */
#include "tarvo_messenger/transport/api_transport.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <atomic>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/api_query.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/transport/api_paths.h"

namespace tarvo {

namespace paths = api_paths;
using Json = nlohmann::ordered_json;

namespace {

std::atomic<int> liveTransports{0};

QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

std::string utf8(const QString& value) {
    return value.toStdString();
}

// The message is fixed and leaves out the refused path.
[[noreturn]] void invalidPath() {
    throw ArgumentError("Invalid API path");
}

// origin + path, for paths under "/api/v1/" only: no fragment, no back
// slash, no blanks or control characters and no dot segments (also not
// percent-encoded), so the request stays on the origin and under the API.
QUrl resolvePath(const QString& origin, const QString& path) {
    // Origin and path are joined as plain text below, so the prefix's leading slash is what ends
    // the host name.
    if (!path.startsWith(text(paths::kPrefix))) invalidPath();
    for (QChar c : path) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == QLatin1Char('#') || c == QLatin1Char('\\')) {
            invalidPath();
        }
    }
    // Dot segments matter only before the "?"; a query value may be "..". In "/api/v1/%2e%2E/me"
    // the fourth segment decodes to ".." and is refused.
    const QString pathPart = path.section(QLatin1Char('?'), 0, 0);
    for (const QString& segment : pathPart.split(QLatin1Char('/'))) {
        const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
        if (decoded == QLatin1String(".") || decoded == QLatin1String("..")) invalidPath();
    }
    // Strict mode makes a malformed URL invalid where the tolerant default would try to repair it.
    QUrl url(origin + path, QUrl::StrictMode);
    if (!url.isValid()) invalidPath();
    return url;
}

// The body as JSON, or nullopt when it is not one valid JSON text.
std::optional<Json> parsedBody(const QByteArray& body) {
    try {
        return parseJson(body);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

// The answer's JSON object, or the failure its status and body stand for.
Json interpret(const ReplyAnswer& answer) {
    // Parsed before the status is looked at, because failures carry their code in JSON too. An
    // unreadable body is no error of its own there: a 502 with an HTML page becomes
    // ApiException(502, "request_failed").
    std::optional<Json> parsed = parsedBody(answer.body);
    if (answer.status >= 200 && answer.status <= 299) {
        // A fixed text, not the parser's: its message could quote the body.
        if (!parsed) throw FormatError("Invalid JSON");
        if (!parsed->is_object()) throw TypeError("Expected a JSON object");
        return std::move(*parsed);  // a page of records is not copied
    }
    QString code = text(paths::kRequestFailed);
    if (parsed && parsed->is_object()) {
        const auto error = parsed->find(paths::kError);
        if (error != parsed->end() && error->is_string()) code = QString::fromStdString(error->get<std::string>());
    }
    throw ApiException(answer.status, code);
}

// A value the upload record must carry, copied as it stands.
const Json& recordValue(const Json& record, const char* key) {
    // Only absence is refused; a null value passes. The result refers into record, so record must
    // outlive it unchanged.
    const auto it = record.find(key);
    if (it == record.end()) throw FormatError("Invalid attachment upload record");
    return *it;
}

}  // namespace

// The count rises only in the body: if the address is refused, the initializer list throws first,
// no destructor runs and the count stays balanced.
ApiTransport::ApiTransport(const QString& address, const QString& token, ReplyLimits limits)
    : m_origin(normalizeServerUrl(address)),
      m_base(m_origin),
      m_token(token),
      m_limits(limits),
      m_client(std::make_unique<QNetworkAccessManager>()) {
    m_client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    ++liveTransports;
}

ApiTransport::~ApiTransport() {
    // The replies are destroyed with m_client soon after; readReply holds its reply through a
    // QPointer and then fails with NetworkError.
    close();
    --liveTransports;
}

QCoro::Task<void> ApiTransport::settled(std::chrono::milliseconds limit) {
    // A count of zero returns without sleeping. The caller is not told whether the count or the
    // deadline ended the wait.
    const QDeadlineTimer deadline(limit);
    while (liveTransports > 0 && !deadline.hasExpired()) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

QString ApiTransport::identityOrigin() const {
    return serverIdentity(m_origin);
}

void ApiTransport::close() {
    // Set before the aborts, since abort() emits signals at once and a slot reacting to them may
    // call request() again.
    m_closed = true;
    // Aborting emits finished; the readers resume later from the event loop.
    const auto replies = m_client->findChildren<QNetworkReply*>();
    // On a repeated close(), as from the destructor, replies that already finished ignore abort().
    for (QNetworkReply* reply : replies) reply->abort();
}

QCoro::Task<Json> ApiTransport::request(QString method, QString path, std::optional<Json> body) {
    // Thrown inside a coroutine, so this and an invalid path reach the caller when the returned
    // task is awaited.
    if (m_closed) throw NetworkError("HTTP client is closed");
    QNetworkRequest request(resolvePath(m_origin, path));
    // A 3xx therefore arrives as an ordinary answer, which interpret turns into an ApiException
    // with that status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No cookies in either direction: the bearer token is the only credential.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (!m_token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());

    QNetworkReply* sent = nullptr;
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        sent = m_client->sendCustomRequest(request, method.toLatin1(), QByteArray::fromStdString(body->dump()));
    } else if (method == QLatin1String("GET")) {
        sent = m_client->sendCustomRequest(request, method.toLatin1());
    } else {
        // An empty body with its length: without one a server must guess
        // where a POST ends.
        sent = m_client->sendCustomRequest(request, method.toLatin1(), QByteArray());
    }
    // Deleted when this frame ends, unless a destroyed client took it first.
    struct ReplyOwner {
        QPointer<QNetworkReply> reply;
        ~ReplyOwner() {
            if (reply) reply->deleteLater();
        }
    } owner{sent};
    // The last use of a member: the transport may be destroyed during the wait below, so what
    // follows works on locals alone.
    const ReplyLimits limits = m_limits;
    const ReplyAnswer answer = co_await readReply(sent, limits);
    co_return interpret(answer);
}

// Not a coroutine itself: the body is built at once and request's task is passed on, so nothing
// here touches the transport after a suspension. The other single-request methods work the same
// way.
QCoro::Task<Json> ApiTransport::authenticate(QString username, QString password, std::optional<QString> loginKind,
                                             bool registerAccount) {
    Json body;
    body[paths::kUsername] = utf8(trimWhiteSpace(username));
    body[paths::kPassword] = utf8(password);
    if (loginKind) body[paths::kLoginKind] = utf8(*loginKind);
    return request(QStringLiteral("POST"), text(registerAccount ? paths::kRegister : paths::kLogin), std::move(body));
}

QCoro::Task<Json> ApiTransport::me() {
    return request(QStringLiteral("GET"), text(paths::kMe), std::nullopt);
}

QCoro::Task<Json> ApiTransport::logout() {
    return request(QStringLiteral("POST"), text(paths::kLogout), std::nullopt);
}

QCoro::Task<Json> ApiTransport::publicKey(QString userId) {
    // resolvePath checks the query's characters too, so a blank or "#" left unescaped in it would
    // be refused.
    return request(QStringLiteral("GET"), apiPathWithQuery(text(paths::kKeys), {{text(paths::kUserId), userId}}),
                   std::nullopt);
}

QCoro::Task<Json> ApiTransport::publishKey(QString publicKeyHex) {
    Json body;
    body[paths::kPublicKey] = utf8(publicKeyHex);
    return request(QStringLiteral("POST"), text(paths::kKeys), std::move(body));
}

QCoro::Task<Json> ApiTransport::rotateKey(QString previousKeyHex, QString publicKeyHex, QString password) {
    Json body;
    body[paths::kPreviousKey] = utf8(previousKeyHex);
    body[paths::kPublicKey] = utf8(publicKeyHex);
    body[paths::kPassword] = utf8(password);
    return request(QStringLiteral("POST"), text(paths::kRotateKey), std::move(body));
}

QCoro::Task<Json> ApiTransport::cancelKeyRotation(QString previousKeyHex, QString publicKeyHex) {
    Json body;
    body[paths::kPreviousKey] = utf8(previousKeyHex);
    body[paths::kPublicKey] = utf8(publicKeyHex);
    return request(QStringLiteral("POST"), text(paths::kCancelKeyRotation), std::move(body));
}

QCoro::Task<void> ApiTransport::uploadAttachment(Json record) {
    // Refers into record, which the coroutine frame owns because it is taken by value.
    const Json& data = recordValue(record, paths::kData);
    if (!data.is_string()) throw FormatError("Invalid attachment upload record");
    // Decoded before the first request, so bad data fails without an upload having been started on
    // the server.
    const QByteArray bytes = fromBase64(QString::fromStdString(data.get<std::string>()));

    Json start;
    for (const char* key : {paths::kId, paths::kChatId, paths::kSize, paths::kSha256}) {
        start[key] = recordValue(record, key);
    }
    // Optional: a null kind counts as absent and is not sent.
    if (const auto kind = record.find(paths::kKind); kind != record.end() && !kind->is_null()) {
        start[paths::kKind] = *kind;
    }
    // Copied now because start is moved into the first request, while each later one needs the id.
    const Json id = start[paths::kId];

    // request() copes with the transport vanishing, but this coroutine calls it again after each
    // wait and must check first.
    QPointer<ApiTransport> self(this);
    const Json started = co_await request(QStringLiteral("POST"), text(paths::kAttachments), std::move(start));
    // Only the boolean true ends the upload here; a missing key, 1 or "true" goes on to the
    // pieces.
    if (const auto ready = started.find(paths::kReady);
        ready != started.end() && ready->is_boolean() && ready->get<bool>()) {
        co_return;
    }
    // 100000 bytes make pieces 0, 1 and 2 of 49152, 49152 and 1696 bytes. Empty data sends no
    // piece and goes straight to complete. A failed piece throws out of the loop, so complete is
    // not sent.
    for (qsizetype offset = 0, index = 0; offset < bytes.size(); offset += paths::kUploadPieceBytes, ++index) {
        if (!self) throw ClosedError();
        Json piece;
        piece[paths::kId] = id;
        piece[paths::kIndex] = index;
        // The piece size is a multiple of 3, so a full piece encodes to 65536 characters without
        // padding.
        piece[paths::kData] = utf8(toBase64(bytes.mid(offset, paths::kUploadPieceBytes)));
        co_await self->request(QStringLiteral("POST"), text(paths::kAttachmentChunk), std::move(piece));
    }
    // The wait for the last piece was another chance for the transport to go.
    if (!self) throw ClosedError();
    Json complete;
    complete[paths::kId] = id;
    co_await self->request(QStringLiteral("POST"), text(paths::kAttachmentComplete), std::move(complete));
}

}  // namespace tarvo
