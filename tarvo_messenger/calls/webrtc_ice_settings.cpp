#include "tarvo_messenger/calls/webrtc_ice_settings.h"

#include <optional>
#include <string>

namespace tarvo {

namespace {

enum class Scheme { Stun, Turn, Turns };

struct IceUrl {
    Scheme scheme = Scheme::Stun;
    QString host;  // IPv6 addresses keep their brackets
    int port = 0;
    QString transport;  // "udp", "tcp" or empty
};

bool isHostChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
}

bool isIpv6Char(QChar c) {
    return (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || (c >= u'0' && c <= u'9') || c == u':' || c == u'.';
}

std::optional<int> portOf(const QString& text) {
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        port = port * 10 + (c.unicode() - u'0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// The host names and addresses we pass on: nothing that could end the
// authority of the URL we build (no "@", "/", "?", "#", spaces).
std::optional<IceUrl> parseUrl(const QString& url) {
    IceUrl result;
    QString rest;
    if (url.startsWith(u"stun:")) {
        result.scheme = Scheme::Stun;
        rest = url.mid(5);
    } else if (url.startsWith(u"turn:")) {
        result.scheme = Scheme::Turn;
        rest = url.mid(5);
    } else if (url.startsWith(u"turns:")) {
        result.scheme = Scheme::Turns;
        rest = url.mid(6);
    } else {
        return std::nullopt;
    }
    if (const qsizetype query = rest.indexOf(u'?'); query >= 0) {
        if (result.scheme == Scheme::Stun) return std::nullopt;
        const QString parameter = rest.mid(query + 1);
        rest.truncate(query);
        if (parameter == u"transport=udp") {
            result.transport = QStringLiteral("udp");
        } else if (parameter == u"transport=tcp") {
            result.transport = QStringLiteral("tcp");
        } else {
            return std::nullopt;
        }
    }
    QString portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 2) return std::nullopt;
        result.host = rest.left(close + 1);
        for (QChar c : QStringView(result.host).mid(1, close - 1)) {
            if (!isIpv6Char(c)) return std::nullopt;
        }
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':')) return std::nullopt;
            portText = after.mid(1);
            if (portText.isEmpty()) return std::nullopt;
        }
    } else {
        const qsizetype colon = rest.indexOf(u':');
        result.host = colon >= 0 ? rest.left(colon) : rest;
        if (colon >= 0) {
            portText = rest.mid(colon + 1);
            if (portText.isEmpty()) return std::nullopt;
        }
        if (result.host.isEmpty()) return std::nullopt;
        for (QChar c : result.host) {
            if (!isHostChar(c)) return std::nullopt;
        }
    }
    if (portText.isEmpty()) {
        result.port = result.scheme == Scheme::Turns ? 5349 : 3478;
    } else {
        const std::optional<int> port = portOf(portText);
        if (!port) return std::nullopt;
        result.port = *port;
    }
    return result;
}

// Appends bytes percent-encoded (all but RFC 3986's unreserved characters).
void appendEncoded(std::string& out, QByteArrayView bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
}

SecretBytes turnUri(const IceUrl& url, const IceServer& server) {
    const QByteArray user = server.username.toUtf8();
    const QByteArray host = url.host.toUtf8();
    const QByteArray tail = ':' + QByteArray::number(url.port) +
                            (url.transport.isEmpty() ? QByteArray() : "?transport=" + url.transport.toUtf8());
    std::string text;
    // Reserved once at the largest size, so no partial copy of the credential
    // is left behind by a reallocation.
    text.reserve(8 + 3 * static_cast<size_t>(user.size() + server.credential.size()) + 2 +
                 static_cast<size_t>(host.size() + tail.size()));
    text += url.scheme == Scheme::Turns ? "turns://" : "turn://";
    appendEncoded(text, user);
    text.push_back(':');
    appendEncoded(text, server.credential.view());
    text.push_back('@');
    text.append(host.constData(), static_cast<size_t>(host.size()));
    text.append(tail.constData(), static_cast<size_t>(tail.size()));
    SecretBytes result(text.data(), static_cast<qsizetype>(text.size()));
    wipe(text);
    return result;
}

}  // namespace

WebRtcIceSettings webrtcIceSettings(const IceConfig& config) {
    WebRtcIceSettings settings;
    settings.relayOnly = config.transportPolicy == IceTransportPolicy::Relay;
    for (const IceServer& server : config.servers) {
        for (const QString& text : server.urls) {
            const std::optional<IceUrl> url = parseUrl(text);
            if (!url) continue;
            if (url->scheme == Scheme::Stun) {
                if (settings.stunServer.isEmpty()) {
                    settings.stunServer = QStringLiteral("stun://") + url->host + u':' + QString::number(url->port);
                }
            } else if (!server.username.isEmpty() && !server.credential.isEmpty()) {
                settings.turnServers.push_back(turnUri(*url, server));
            }
        }
    }
    return settings;
}

}  // namespace tarvo
