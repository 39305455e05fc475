/*
 * Downloads post pictures and videos while controlling which machine is contacted. The two free
 * coroutines turn a source into a checked URL, call the fetcher with a size cap and a time limit,
 * then check the bytes received. The fetcher resolves the host, tests its addresses, connects to
 * the first one and passes the reply to the shared reader. Failures travel as exceptions, and each
 * free coroutine rewrites them in its own way before its caller sees them.
 */
#include "tarvo_messenger/posts/media_fetcher.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

#include "message_pipeline/async/completion.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/posts/post_media.h"
#include "tarvo_messenger/transport/reply_reader.h"

namespace tarvo {

namespace {

QCoro::Task<QList<QHostAddress>> systemResolve(QString host) {
    // The callback holds the list and the completion through its own copies, not through the
    // coroutine's frame. A failed lookup leaves the list empty, which get() reports as an invalid
    // response.
    auto addresses = std::make_shared<QList<QHostAddress>>();
    Completion done;
    QHostInfo::lookupHost(host, [addresses, done](const QHostInfo& info) mutable {
        if (info.error() == QHostInfo::NoError) *addresses = info.addresses();
        done.complete();
    });
    co_await done.wait();
    co_return *addresses;
}

bool inRange(quint32 address, quint32 network, int bits) {
    // Shifting a 32-bit value by 32 is undefined, so zero bits gets its own case. For 12 bits the
    // mask is 0xFFF00000, so 0xAC140101 reduces to 0xAC100000 and falls in that network.
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (address & mask) == (network & mask);
}

bool publicIpv4(quint32 a) {
    struct Range {
        quint32 network;
        int bits;
    };
    // Networks are in host byte order, as toIPv4Address returns them. The last entry fixes only
    // three bits and so covers everything from 0xE0000000 to 0xFFFFFFFF, multicast and broadcast
    // included.
    static constexpr Range kReserved[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0A80000, 16}, {0xC6120000, 15}, {0xE0000000, 3},
    };
    for (const Range& range : kReserved) {
        if (inRange(a, range.network, range.bits)) return false;
    }
    return true;
}

}  // namespace

bool isPublicAddress(const QHostAddress& address) {
    bool mapped = false;
    // The flag is set for plain IPv4 as well as for IPv4-mapped IPv6, so both forms go through the
    // same table and a mapped local address cannot pass as IPv6.
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) return publicIpv4(v4);
    if (address.protocol() != QHostAddress::IPv6Protocol) return false;
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    if ((v6[0] & 0xFE) == 0xFC) return false;                           // unique-local fc00::/7
    if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return false;          // link-local fe80::/10
    if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0xC0) return false;          // site-local fec0::/10
    if (v6[0] == 0x00 && v6[1] == 0x64 && v6[2] == 0xFF) return false;  // NAT64 can reach local IPv4
    return address.isGlobal() && !address.isMulticast();
}

MediaFetcher::MediaFetcher(MediaNetwork network, QObject* parent)
    : QObject(parent), m_network(std::move(network)), m_client(new QNetworkAccessManager(this)) {
    if (!m_network.resolve) m_network.resolve = systemResolve;
    if (!m_network.addressAllowed) m_network.addressAllowed = isPublicAddress;
    // Following a redirect would contact a host whose addresses were not tested. Left alone, it
    // arrives as a status other than 200 and get() refuses it.
    m_client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

MediaFetcher::~MediaFetcher() = default;

void MediaFetcher::close() {
    // The client is the parent of its replies, so its children serve as the list of requests and
    // no separate one is kept.
    for (QNetworkReply* reply : m_client->findChildren<QNetworkReply*>()) reply->abort();
}

QCoro::Task<QByteArray> MediaFetcher::get(QUrl url, qint64 maxBytes, std::chrono::milliseconds limit) {
    // The fetcher may be destroyed while this coroutine is suspended, so self is tested after each
    // co_await before a member is used again.
    QPointer<MediaFetcher> self(this);
    const QString host = url.host();
    const QList<QHostAddress> addresses = co_await m_network.resolve(host);
    if (!self) throw ClosedError();
    if (addresses.isEmpty()) throw FormatError("Invalid response");
    for (const QHostAddress& address : addresses) {
        if (!m_network.addressAllowed(address)) throw FormatError("Invalid response");
    }
    QUrl target = url;
    // Connecting by number avoids a second lookup. The two steps after the request is built put
    // the name back: one for the server's choice of site, one for the certificate check, which
    // would otherwise compare against the number.
    target.setHost(addresses.first().toString());
    target.setPort(m_network.port);
    QNetworkRequest request(target);
    request.setRawHeader("Host", QUrl::toAce(host));
    request.setPeerVerifyName(host);
    // HTTP/1.1 only: over HTTP/2 the toolkit drops the Host header and names
    // the address in ":authority", and a host that serves several sites by
    // name would answer for another one, or refuse.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_client->get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    // One clock for the whole transfer, started after the lookup, so time spent resolving does not
    // count. With the reply as context, the timer does nothing once the reply is destroyed.
    QTimer::singleShot(limit, reply, [reply] { reply->abort(); });
    ReplyLimits limits;
    limits.headTimeout = limit;
    limits.pieceTimeout = limit;
    limits.maxBodyBytes = maxBytes;
    const ReplyAnswer answer = co_await readReply(reply, limits);
    if (!self) throw ClosedError();
    bool declared = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&declared);
    // Without a usable length header, declared stays false and only the reader's cap on the body
    // limits the size.
    if (answer.status != 200 || (declared && length > maxBytes)) throw FormatError("Invalid response");
    co_return answer.body;
}

QCoro::Task<QByteArray> fetchPostPicture(MediaFetcher& fetcher, QString source) {
    QByteArray bytes;
    try {
        if (source.startsWith(u"data:image/")) {
            bytes = dataImageBytes(source);
        } else {
            const std::optional<QUrl> url = externalImageUri(source);
            if (!url) throw FormatError("");
            bytes = co_await fetcher.get(*url, kMaxPictureDownloadBytes, std::chrono::seconds(kPictureFetchSeconds));
        }
    } catch (const ClosedError&) {
        // Passed on unchanged so that a caller can tell a fetcher that has gone from a picture
        // that failed.
        throw;
    } catch (const std::exception&) {
        throw FormatError("");
    }
    checkFetchedPicture(bytes);
    co_return bytes;
}

QCoro::Task<QByteArray> fetchPostVideo(MediaFetcher& fetcher, QString address) {
    const std::optional<QUrl> url = externalVideoUri(address);
    if (!url) throw FormatError("Invalid video URL");
    QByteArray bytes;
    try {
        bytes = co_await fetcher.get(*url, kMaxVideoDownloadBytes, std::chrono::seconds(kVideoFetchSeconds));
    } catch (const FormatError& error) {
        // Both cases share one exception type, so the message text tells them apart and must stay
        // equal to the one thrown for an oversized body. Other types are not caught here and reach
        // the caller.
        if (QString::fromUtf8(error.what()) == u"Response too large") throw FormatError("Video too large");
        throw FormatError("Invalid video response");
    }
    checkFetchedVideo(bytes);
    co_return bytes;
}

}  // namespace tarvo
