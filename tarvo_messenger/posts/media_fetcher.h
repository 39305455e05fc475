#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

class QHostAddress;
class QNetworkAccessManager;
class QNetworkReply;

namespace tarvo {

// How the fetcher reaches a host; the defaults are the product's, tests swap
// them to reach a local server.
struct MediaNetwork {
    // The host's addresses; empty when it does not resolve. Default: system resolver.
    std::function<QCoro::Task<QList<QHostAddress>>(QString host)> resolve;
    // May this address be connected to? Default: isPublicAddress.
    std::function<bool(const QHostAddress&)> addressAllowed;
    // Port connected to. The address itself is always on 443.
    int port = 443;
};

// Not loopback, private, shared (100.64/10), link-local, unique-local,
// multicast, unspecified or broadcast, IPv4-mapped forms included.
bool isPublicAddress(const QHostAddress& address);

// Plain GETs of post pictures and videos from public web hosts. The name is
// resolved first and every address must be public: the textual host rules
// cannot see a name that points at a local address. The request then goes
// to that checked address over HTTP/1.1, naming the host in "Host" (TLS still
// verifies the name), so a second lookup cannot swap it. No redirects; the body is read piece by piece up to a cap
// and within one time limit. close() aborts what runs.
class MediaFetcher : public QObject {
    Q_OBJECT

public:
    explicit MediaFetcher(MediaNetwork network = {}, QObject* parent = nullptr);
    ~MediaFetcher() override;

    // The body of a 200 answer. Throws FormatError("Invalid response") for
    // another status, a declared length over maxBytes or a host without a
    // public address; FormatError("Response too large") past maxBytes;
    // TimeoutError, NetworkError (closed or aborted). Coroutine: may resume
    // after this object is gone (then ClosedError).
    QCoro::Task<QByteArray> get(QUrl url, qint64 maxBytes, std::chrono::milliseconds limit);
    void close();

private:
    MediaNetwork m_network;
    QNetworkAccessManager* m_client;
};

// The verified bytes of a post picture: a data URI or an external address
// (4 MiB, 20 s), with a previewable header. Every failure is FormatError
// without message.
QCoro::Task<QByteArray> fetchPostPicture(MediaFetcher& fetcher, QString source);
// An MP4 file (10 MiB); FormatError "Invalid video URL", "Invalid video
// response", "Video too large" or "Not an MP4"; time-outs and network errors
// pass on.
QCoro::Task<QByteArray> fetchPostVideo(MediaFetcher& fetcher, QString address);

}  // namespace tarvo
