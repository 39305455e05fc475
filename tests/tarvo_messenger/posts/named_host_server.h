#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QSslServer;
class QSslSocket;

namespace tarvo::test {

// A local HTTPS server that serves one site by its name, as a host with
// several sites does: it offers HTTP/2 and HTTP/1.1 (ALPN) with the test CA's
// certificate, answers every GET whose authority (":authority" over HTTP/2,
// "Host" over HTTP/1.1) is the site's name with body, and any other with 421.
// Enough of HTTP/2 for one request per stream: the preface, SETTINGS, PING,
// HEADERS decoded with HPACK (Huffman included), one DATA frame back.
class NamedHostServer : public QObject {
public:
    NamedHostServer(QString site, QByteArray body);
    ~NamedHostServer() override;

    int port() const;
    // "h2 media.example.com" or "http/1.1 127.0.0.1": the protocol and the
    // authority of every request, in order.
    QStringList seen() const { return m_seen; }

private:
    void serve(QSslSocket* socket);
    void serveHttp1(QSslSocket* socket);
    void serveHttp2(QSslSocket* socket);
    QByteArray answer(const QString& protocol, const QString& authority, int* status);

    QSslServer* m_server;
    QString m_site;
    QByteArray m_body;
    QStringList m_seen;
};

}  // namespace tarvo::test
