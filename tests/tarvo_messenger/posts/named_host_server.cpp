/*
 * A small TLS server on localhost that answers each request with one fixed body if it names the
 * expected site, and with status 421 otherwise. The protocol agreed during the handshake decides
 * whether a socket goes to serveHttp1() or serveHttp2(). Both collect bytes across reads, take the
 * host name out of the request and pass it to answer(), which notes the request in m_seen and
 * picks status and body. HTTP/2 is written out here just far enough for that: frames, HPACK
 * integers and strings, Huffman decoding and a dynamic table kept per connection.
 */
#include "tests/tarvo_messenger/posts/named_host_server.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "tests/support/test_tls.h"

namespace tarvo::test {

namespace {

constexpr char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Counted without the terminating zero of the literal above.
constexpr int kPrefaceSize = 24;
// Three bytes of length, one of type, one of flags and four of stream id.
constexpr int kFrameHeaderSize = 9;

enum FrameType : quint8 { kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoAway = 7 };
// kEndStream and kAck share a bit; the frame type tells them apart. On SETTINGS and PING it means
// an acknowledgement, on HEADERS and DATA the end of the stream.
enum FrameFlag : quint8 { kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8, kPriority = 0x20 };

// The names of HPACK's static table (RFC 7541, appendix A), index 1 first.
const std::array<const char*, 61> kStaticNames = {":authority",
                                                  ":method",
                                                  ":method",
                                                  ":path",
                                                  ":path",
                                                  ":scheme",
                                                  ":scheme",
                                                  ":status",
                                                  ":status",
                                                  ":status",
                                                  ":status",
                                                  ":status",
                                                  ":status",
                                                  ":status",
                                                  "accept-charset",
                                                  "accept-encoding",
                                                  "accept-language",
                                                  "accept-ranges",
                                                  "accept",
                                                  "access-control-allow-origin",
                                                  "age",
                                                  "allow",
                                                  "authorization",
                                                  "cache-control",
                                                  "content-disposition",
                                                  "content-encoding",
                                                  "content-language",
                                                  "content-length",
                                                  "content-location",
                                                  "content-range",
                                                  "content-type",
                                                  "cookie",
                                                  "date",
                                                  "etag",
                                                  "expect",
                                                  "expires",
                                                  "from",
                                                  "host",
                                                  "if-match",
                                                  "if-modified-since",
                                                  "if-none-match",
                                                  "if-range",
                                                  "if-unmodified-since",
                                                  "last-modified",
                                                  "link",
                                                  "location",
                                                  "max-forwards",
                                                  "proxy-authenticate",
                                                  "proxy-authorization",
                                                  "range",
                                                  "referer",
                                                  "refresh",
                                                  "retry-after",
                                                  "server",
                                                  "set-cookie",
                                                  "strict-transport-security",
                                                  "transfer-encoding",
                                                  "user-agent",
                                                  "vary",
                                                  "via",
                                                  "www-authenticate"};

// The bit lengths of HPACK's Huffman code (RFC 7541, appendix B), symbol 0
// to 256 (end of string). The code is canonical: the codes follow from them.
const std::array<quint8, 257> kHuffmanLengths = {
    13, 23, 28, 28, 28, 28, 28, 28, 28, 24, 30, 28, 28, 30, 28, 28, 28, 28, 28, 28, 28, 28, 30, 28, 28, 28, 28, 28, 28,
    28, 28, 28, 6,  10, 10, 12, 13, 6,  8,  11, 10, 10, 8,  11, 8,  6,  6,  6,  5,  5,  5,  6,  6,  6,  6,  6,  6,  6,
    7,  8,  15, 6,  12, 10, 13, 6,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,
    7,  8,  7,  8,  13, 19, 13, 14, 6,  15, 5,  6,  5,  6,  5,  6,  6,  6,  5,  7,  7,  6,  6,  6,  5,  6,  7,  6,  5,
    5,  6,  7,  7,  7,  7,  7,  15, 11, 14, 13, 28, 20, 22, 20, 20, 22, 22, 22, 23, 22, 23, 23, 23, 23, 23, 24, 23, 24,
    24, 22, 23, 24, 23, 23, 23, 23, 21, 22, 23, 22, 23, 23, 24, 22, 21, 20, 22, 22, 23, 23, 21, 23, 22, 22, 24, 21, 22,
    23, 23, 21, 21, 22, 21, 23, 22, 23, 23, 20, 22, 22, 22, 23, 22, 22, 23, 26, 26, 20, 19, 22, 23, 22, 25, 26, 26, 26,
    27, 27, 26, 24, 25, 19, 21, 26, 27, 27, 26, 27, 24, 21, 21, 26, 26, 28, 27, 27, 27, 20, 24, 20, 21, 22, 21, 21, 23,
    22, 22, 25, 25, 24, 24, 26, 23, 26, 27, 26, 26, 27, 27, 27, 27, 27, 28, 27, 27, 27, 27, 27, 26, 30};

// (length, code) -> symbol, built once from the canonical lengths.
const std::map<std::pair<int, quint32>, int>& huffmanCodes() {
    static const std::map<std::pair<int, quint32>, int> codes = [] {
        std::vector<int> order(kHuffmanLengths.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
        // The sort has to be stable: symbols of equal length must stay in numeric order, because
        // canonical codes are handed out in that order.
        std::stable_sort(order.begin(), order.end(), [](int a, int b) {
            return kHuffmanLengths[std::size_t(a)] < kHuffmanLengths[std::size_t(b)];
        });
        std::map<std::pair<int, quint32>, int> made;
        quint32 code = 0;
        int previous = kHuffmanLengths[std::size_t(order.front())];
        for (std::size_t i = 0; i < order.size(); ++i) {
            const int length = kHuffmanLengths[std::size_t(order[i])];
            // The next code is the last one plus one, widened with zero bits when the length
            // grows. If the last five-bit code is 9, the first six-bit code is (9 + 1) << 1 = 20.
            if (i > 0) code = (code + 1) << (length - previous);
            // The length belongs to the key because codes of different lengths can have the same
            // numeric value, such as 00000 and 000000.
            made[{length, code}] = order[i];
            previous = length;
        }
        return made;
    }();
    return codes;
}

// Collects bits from the highest down and looks them up after each one. No code is the start of
// another, so the first match is the symbol and the collection starts over.
QByteArray huffmanDecode(const QByteArray& bytes) {
    QByteArray out;
    quint32 code = 0;
    int length = 0;
    for (const char c : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            code = (code << 1) | ((quint8(c) >> bit) & 1u);
            ++length;
            const auto found = huffmanCodes().find({length, code});
            // Not a whole code yet, so another bit is needed.
            if (found == huffmanCodes().end()) continue;
            out.append(char(found->second));
            code = 0;
            length = 0;
        }
    }
    return out;  // the rest is the padding of ones
}

// An integer of HPACK with a prefix of prefixBits; -1 when malformed.
qint64 readInteger(const QByteArray& block, int& at, int prefixBits) {
    if (at >= block.size()) return -1;
    // The prefix is the low bits of the first byte; the caller has already looked at the flag bits
    // above it. at moves past every byte that is read.
    const quint8 mask = quint8((1u << prefixBits) - 1);
    qint64 value = quint8(block[at++]) & mask;
    // A prefix that is not all ones is the value itself. All ones means that more bytes follow and
    // are added to it: with four prefix bits, 0x0F 0x1E gives 15 + 30 = 45.
    if (value < mask) return value;
    // Each further byte carries seven bits, lowest first, and its top bit says whether another
    // follows. The limit on shift allows eight such bytes, which keeps the sum well inside qint64.
    // Running out of bytes or reaching the limit ends in -1.
    for (int shift = 0; at < block.size() && shift < 56; shift += 7) {
        const quint8 byte = quint8(block[at++]);
        value += qint64(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    return -1;
}

QByteArray readString(const QByteArray& block, int& at) {
    if (at >= block.size()) return {};
    // The Huffman flag sits in the same byte as the start of the length, so it is read before
    // readInteger() moves at onwards.
    const bool huffman = (quint8(block[at]) & 0x80) != 0;
    const qint64 size = readInteger(block, at, 7);
    // Compared as 64-bit numbers before the size is narrowed to int. A string that claims more
    // than the block holds comes back empty, with at left just behind its length.
    if (size < 0 || at + size > block.size()) return {};
    const QByteArray raw = block.mid(at, int(size));
    at += int(size);
    return huffman ? huffmanDecode(raw) : raw;
}

// What has to survive between two reads of one HTTP/2 connection. The dynamic table belongs here
// because a later header block may refer to fields sent in an earlier one.
struct Http2Connection {
    QByteArray buffer;
    bool prefaceSeen = false;
    std::vector<std::pair<QByteArray, QByteArray>> dynamicTable;  // newest first
};

// The header fields of one block; the dynamic table grows as the block says.
std::vector<std::pair<QByteArray, QByteArray>> decodeBlock(const QByteArray& block, Http2Connection& connection) {
    std::vector<std::pair<QByteArray, QByteArray>> fields;
    // Resolves an HPACK index: 1 to 61 are static, and higher ones count into the dynamic table
    // from its newest entry, so 62 becomes 62 - 61 - 1 = 0. Static entries give only their name
    // with an empty value, which is enough because the caller looks for :authority alone. Index 0,
    // a negative or one past the end gives an empty pair.
    const auto entry = [&](qint64 index) -> std::pair<QByteArray, QByteArray> {
        if (index >= 1 && index <= qint64(kStaticNames.size())) return {kStaticNames[std::size_t(index - 1)], {}};
        const qint64 dynamic = index - qint64(kStaticNames.size()) - 1;
        if (dynamic >= 0 && dynamic < qint64(connection.dynamicTable.size())) {
            return connection.dynamicTable[std::size_t(dynamic)];
        }
        return {};
    };
    int at = 0;
    // Each branch reads at least one byte, so the loop ends even on a malformed block.
    while (at < block.size()) {
        const quint8 first = quint8(block[at]);
        // The top bit set marks a field given entirely by its index.
        if (first & 0x80) {
            fields.push_back(entry(readInteger(block, at, 7)));
        } else if ((first & 0xE0) == 0x20) {
            // The number is read only to get past it; the new size is not used.
            readInteger(block, at, 5);  // a table size update
        } else {
            // The bits 01 mark a literal that also enters the dynamic table and has a six-bit
            // index. The remaining forms have a four-bit index and leave the table alone.
            const bool indexing = (first & 0xC0) == 0x40;
            const qint64 index = readInteger(block, at, indexing ? 6 : 4);
            // Index 0 means the name is spelled out ahead of the value. Name and value are read in
            // separate statements because both move at, and the name comes first in the block.
            const QByteArray name = index > 0 ? entry(index).first : readString(block, at);
            const QByteArray value = readString(block, at);
            fields.emplace_back(name, value);
            // Inserted at the front, which shifts every older entry up by one index. It has to
            // happen after the name was looked up, since that index refers to the table as it was
            // before.
            if (indexing) connection.dynamicTable.insert(connection.dynamicTable.begin(), {name, value});
        }
    }
    return fields;
}

// Writes the nine header bytes, highest byte first, and then the payload. The top bit of the
// stream id is reserved and is masked off. An empty SETTINGS frame comes out as 00 00 00 04 00 00
// 00 00 00.
QByteArray frame(quint8 type, quint8 flags, quint32 stream, const QByteArray& payload) {
    QByteArray out;
    const int size = int(payload.size());
    out.append(char((size >> 16) & 0xFF)).append(char((size >> 8) & 0xFF)).append(char(size & 0xFF));
    out.append(char(type)).append(char(flags));
    out.append(char((stream >> 24) & 0x7F)).append(char((stream >> 16) & 0xFF));
    out.append(char((stream >> 8) & 0xFF)).append(char(stream & 0xFF));
    return out + payload;
}

// Gives the test credentials as PEM text, the form in which Qt's certificate and key classes read
// them: the private key when key is true, otherwise the certificate.
QByteArray pem(bool key) {
    const TestServerCredentials& credentials = testServerCredentials();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (key) {
        // No cipher and no passphrase are given, so the key is written unencrypted and QSslKey can
        // load it without a password.
        PEM_write_bio_PrivateKey(bio.get(), credentials.key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        PEM_write_bio_X509(bio.get(), credentials.certificate);
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data still belongs to the BIO, which is freed on return, so the bytes are copied into
    // the result.
    return QByteArray(data, int(size));
}

}  // namespace

NamedHostServer::NamedHostServer(QString site, QByteArray body)
    : m_server(new QSslServer(this)), m_site(std::move(site)), m_body(std::move(body)) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(pem(false)));
    // The algorithm has to be named to QSslKey, so the test credentials must hold an
    // elliptic-curve key.
    config.setPrivateKey(QSslKey(pem(true), QSsl::Ec));
    // Clients are not asked for a certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    // HTTP/2 is listed first, with HTTP/1.1 for clients that do not offer it.
    config.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
    m_server->setSslConfiguration(config);
    // QSslServer queues a connection once it is encrypted, so serve() can already ask for the
    // negotiated protocol. The loop empties the queue, as more than one connection may be waiting.
    // The cast holds because QSslServer creates QSslSocket objects.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) serve(static_cast<QSslSocket*>(socket));
    });
    // Port 0 lets the system choose a free port, which port() then reports. Listening starts last,
    // when the TLS settings and the handler are in place.
    m_server->listen(QHostAddress::LocalHost, 0);
}

NamedHostServer::~NamedHostServer() = default;

int NamedHostServer::port() const {
    return m_server->serverPort();
}

void NamedHostServer::serve(QSslSocket* socket) {
    // Makes this object the owner instead of m_server; the read handlers capture this and are
    // connected with it as their context.
    socket->setParent(this);
    if (socket->sslConfiguration().nextNegotiatedProtocol() == QSslConfiguration::ALPNProtocolHTTP2) {
        serveHttp2(socket);
    } else {
        serveHttp1(socket);
    }
}

QByteArray NamedHostServer::answer(const QString& protocol, const QString& authority, int* status) {
    // Noted before the name is checked, so misdirected requests are listed as well, for example as
    // "h2 " or "http/1.1 " followed by the name. The comparison below is exact: a port or
    // different letter case in the request counts as another site.
    m_seen << protocol + u' ' + authority;
    // "Misdirected Request": this host serves no site of that name.
    *status = authority == m_site ? 200 : 421;
    // A refused request has no body, and serveHttp2() relies on that to end the stream with the
    // headers.
    return *status == 200 ? m_body : QByteArray();
}

void NamedHostServer::serveHttp1(QSslSocket* socket) {
    // Shared because the handler is copied into the connection: the direct call at the end and
    // every later signal must append to the same buffer.
    auto buffer = std::make_shared<QByteArray>();
    const auto read = [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        // The headers may arrive in several pieces; nothing is answered until the blank line is
        // there.
        if (end < 0) return;
        QString host;
        for (const QByteArray& line : buffer->left(end).split('\n')) {
            // Splitting at the line feed leaves a carriage return at the end, which trimmed()
            // removes together with the space after the colon. The field name matches in any
            // letter case.
            if (line.toLower().startsWith("host:")) host = QString::fromLatin1(line.mid(5).trimmed());
        }
        buffer->clear();
        int status = 0;
        const QByteArray body = answer(QStringLiteral("http/1.1"), host, &status);
        socket->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Misdirected Request") +
                      "\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending bytes are written, in line with the "Connection: close"
        // sent above, so each HTTP/1.1 connection serves one request.
        socket->disconnectFromHost();
    };
    connect(socket, &QSslSocket::readyRead, this, read);
    // Data may have arrived before the signal was connected and would not be announced again, so
    // the buffer is read once by hand.
    read();
}

void NamedHostServer::serveHttp2(QSslSocket* socket) {
    auto connection = std::make_shared<Http2Connection>();
    // The server's own SETTINGS must be the first frame it sends. An empty one leaves all values
    // at their defaults.
    socket->write(frame(kSettings, 0, 0, {}));
    const auto read = [this, socket, connection] {
        QByteArray& buffer = connection->buffer;
        buffer.append(socket->readAll());
        if (!connection->prefaceSeen) {
            // Too few bytes to judge yet; they stay in the buffer for the next read.
            if (buffer.size() < kPrefaceSize) return;
            if (!buffer.startsWith(kPreface)) {
                socket->abort();
                return;
            }
            // Frames may follow directly in the same read, so only the preface is cut off and the
            // loop below goes on with the rest.
            buffer.remove(0, kPrefaceSize);
            connection->prefaceSeen = true;
        }
        while (buffer.size() >= kFrameHeaderSize) {
            // The length counts the payload alone, without the nine header bytes: 00 01 02 means
            // 258 bytes, so the whole frame takes 267.
            const int size = (quint8(buffer[0]) << 16) | (quint8(buffer[1]) << 8) | quint8(buffer[2]);
            // An incomplete frame stays untouched in the buffer until more data arrives.
            if (buffer.size() < kFrameHeaderSize + size) return;
            const quint8 type = quint8(buffer[3]);
            const quint8 flags = quint8(buffer[4]);
            const quint32 stream = ((quint32(quint8(buffer[5])) & 0x7F) << 24) | (quint32(quint8(buffer[6])) << 16) |
                                   (quint32(quint8(buffer[7])) << 8) | quint32(quint8(buffer[8]));
            QByteArray payload = buffer.mid(kFrameHeaderSize, size);
            // Cut off before the frame is handled, so that every continue below moves on to the
            // next one; payload is already a copy.
            buffer.remove(0, kFrameHeaderSize + size);
            // Acknowledgements themselves are not answered, or the two sides would go on
            // acknowledging each other.
            if (type == kSettings && !(flags & kAck)) socket->write(frame(kSettings, kAck, 0, {}));
            // A PING answer has to carry the same payload back.
            if (type == kPing && !(flags & kAck)) socket->write(frame(kPing, kAck, 0, payload));
            if (type == kGoAway) socket->disconnectFromHost();
            // Other frames, a request body included, need no answer and are dropped.
            if (type != kHeaders) continue;
            int start = 0;
            int padding = 0;
            if (flags & kPadded) padding = quint8(payload[start++]);
            // The priority fields take four bytes of stream dependency and one of weight. With
            // padding of 4 and priority in a 40-byte payload, the header block starts at 6 and is
            // 40 - 6 - 4 = 30 bytes long.
            if (flags & kPriority) start += 5;
            const QByteArray block = payload.mid(start, payload.size() - start - padding);
            QString authority;
            // Every header block has to be decoded in the order received, since each may add to
            // the dynamic table that later blocks refer to.
            for (const auto& [name, value] : decodeBlock(block, *connection)) {
                if (name == ":authority") authority = QString::fromLatin1(value);
            }
            int status = 0;
            const QByteArray body = answer(QStringLiteral("h2"), authority, &status);
            // ":status" is static entry 8 with the value 200; any other is written out.
            const QByteArray fields = status == 200 ? QByteArray("\x88", 1) : QByteArray("\x08\x03", 2) + "421";
            // END_STREAM must be on the stream's last frame: on these headers when there is no
            // body, otherwise on the DATA frame that follows. The connection stays open, so
            // further requests can come on other streams.
            socket->write(frame(kHeaders, kEndHeaders | (body.isEmpty() ? kEndStream : 0), stream, fields));
            if (!body.isEmpty()) socket->write(frame(kData, kEndStream, stream, body));
        }
    };
    connect(socket, &QSslSocket::readyRead, this, read);
    // As with HTTP/1.1, the preface and first frames may already be waiting, so the handler runs
    // once without a signal.
    read();
}

}  // namespace tarvo::test
