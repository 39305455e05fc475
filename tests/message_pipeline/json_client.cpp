/*
 * Sends JSON requests over Qt's network classes and turns each reply into a status and a parsed
 * body. Both public calls build a URL from origin and path, start the same coroutine and wait for
 * its result, so tests can use them as plain blocking calls.
 */
#include "tests/message_pipeline/json_client.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <memory>

#include "tests/support/async.h"

namespace tarvo::test {

namespace {

// A request with a body is a POST, one without a GET.
QCoro::Task<JsonAnswer> send(QUrl url, std::optional<QByteArray> body, QByteArray token,
                             std::optional<QSslConfiguration> tls) {
    // Declared before the reply so that it is destroyed after it; the manager has to live until
    // the request is done.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    if (tls) request.setSslConfiguration(*tls);
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token);
    std::unique_ptr<QNetworkReply> reply;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply.reset(manager.post(request, *body));
    } else {
        reply.reset(manager.get(request));
    }
    co_await reply.get();
    JsonAnswer answer;
    // Without an HTTP answer, such as after a refused connection, the attribute is missing and the
    // status becomes 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray text = reply->readAll();
    // The false turns off parse exceptions, so bad text yields a discarded value, replaced by null
    // below.
    answer.body = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    if (answer.body.is_discarded()) answer.body = nullptr;
    co_return answer;
}

}  // namespace

std::string JsonAnswer::error() const {
    // The check comes first because value() throws on anything but an object.
    return body.is_object() ? body.value("error", std::string()) : std::string();
}

JsonAnswer JsonClient::get(const std::string& path, const std::string& token) const {
    return await(
        send(QUrl(m_origin + QString::fromStdString(path)), std::nullopt, QByteArray::fromStdString(token), m_tls));
}

JsonAnswer JsonClient::post(const std::string& path, const nlohmann::ordered_json& body,
                            const std::string& token) const {
    return await(send(QUrl(m_origin + QString::fromStdString(path)), QByteArray::fromStdString(body.dump()),
                      QByteArray::fromStdString(token), m_tls));
}

}  // namespace tarvo::test
