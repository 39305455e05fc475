/*
 * Turns the text of an action link into a checked value and decides which server that value may
 * act on. Parsing tests the text itself, then the URL's parts, picks a rule from the kind table by
 * exact path, decodes the raw query and holds it against that rule; a failure at any step gives
 * nothing. Later questions about the link read the decoded query, or its URI for the host, and
 * change neither. Building a contact link runs the other way and ends in the same parser, so it
 * cannot return text that parsing refuses.
 */
#include "tarvo_messenger/actions/action_link.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <exception>

#include "message_pipeline/encoding/text.h"
#include "tarvo_messenger/server_identity.h"

namespace tarvo {

namespace {

using namespace action_keys;
using namespace Qt::Literals::StringLiterals;
using Query = QList<std::pair<QString, QStringList>>;

// Counted in UTF-16 units of the text as given, escapes included, not in decoded characters.
constexpr qsizetype kMaxLinkLength = 4096;
constexpr int kHttpsPort = 443;

// One row of the link grammar: the exact path that selects a kind, the kind's public name and the
// query keys it accepts. A key left out of the row makes the whole link invalid.
struct KindRule {
    QLatin1StringView path;
    ActionLink::Kind kind{};
    QLatin1StringView name;
    QList<QLatin1StringView> keys;  // allowed besides "server"
};

// Built once and kept for the life of the program, so parse can hold an iterator into it. The row
// order is also the order of actionKindNames.
const std::array<KindRule, 5>& kindRules() {
    static const std::array<KindRule, 5> rules{{
        {kContactPath, ActionLink::Kind::Contact, QLatin1StringView("contact"), {kUsername, kName}},
        {kBotPath,
         ActionLink::Kind::Bot,
         QLatin1StringView("bot"),
         {kName, QLatin1StringView("url"), kPermission, QLatin1StringView("scope"), QLatin1StringView("chat_id"),
          QLatin1StringView("incoming_url"), QLatin1StringView("incoming_timeout_ms"),
          QLatin1StringView("incoming_priority"), QLatin1StringView("incoming_scope"),
          QLatin1StringView("incoming_chat_id"), QLatin1StringView("outgoing_url"),
          QLatin1StringView("outgoing_timeout_ms"), QLatin1StringView("outgoing_priority"),
          QLatin1StringView("outgoing_scope"), QLatin1StringView("outgoing_chat_id")}},
        {kCommunityPath, ActionLink::Kind::Community, QLatin1StringView("community"), {kId}},
        {kLocationPath, ActionLink::Kind::Location, QLatin1StringView("location"), {}},
        {kCameraPath, ActionLink::Kind::Camera, QLatin1StringView("camera"), {}},
    }};
    return rules;
}

// The space is optional because the raw link may hold none, while a decoded value such as "Ada L"
// may.
bool isControl(QChar c, bool spaceToo) {
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7f || (spaceToo && u == 0x20);
}

// "$" also matches before a final newline, so queryIsValid must refuse control characters before
// it relies on this test.
bool isLowerHexId(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding of one key or value: "+" is a space, "%XY" a byte, the result
// strict UTF-8. Nothing for a malformed escape or malformed UTF-8.
std::optional<QString> formDecode(const QString& raw) {
    // Works on bytes, not characters, because one character may be spread over several escapes:
    // "%C3%A9" gives the bytes C3 and A9, which together decode to a single letter.
    const QByteArray bytes = utf8Bytes(raw);
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%') {
            // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41"
            // passes and gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= bytes.size()) return std::nullopt;
            const int high = hexDigit(bytes[i + 1]);
            const int low = hexDigit(bytes[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.append(static_cast<char>(high * 16 + low));
            // Skips the two digits; the loop's own increment passes the percent sign.
            i += 2;
        } else {
            out.append(c);
        }
    }
    // Can be checked only once every escape is resolved, since a lone byte of a longer sequence is
    // not valid by itself.
    if (!isValidUtf8(out)) return std::nullopt;
    return decodeUtf8(out);
}

// Splits at "&" and "=" before decoding, so an escaped "%26" or "%3D" stays part of a value. Keys
// are compared after decoding and repeats are gathered: "permission=a&permission=b" becomes one
// entry with two values. Keys in the result are therefore unique and each has at least one value.
std::optional<Query> decodeQuery(const QString& raw) {
    Query query;
    for (const QString& pair : raw.split(QLatin1Char('&'))) {
        // Skips the gaps of "a=1&&b=2", and makes an empty query an empty list, because splitting
        // empty text yields one empty part.
        if (pair.isEmpty()) continue;
        // Only the first "=" separates: "a=b=c" gives the value "b=c". A key without "=" gets an
        // empty value.
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const auto key = formDecode(equals < 0 ? pair : pair.left(equals));
        const auto value = formDecode(equals < 0 ? QString() : pair.mid(equals + 1));
        if (!key || !value) return std::nullopt;
        auto it = std::find_if(query.begin(), query.end(), [&](const auto& entry) { return entry.first == *key; });
        if (it == query.end()) {
            query.append({*key, QStringList{*value}});
        } else {
            it->second.append(*value);
        }
    }
    return query;
}

// The "@" is looked for separately because userInfo() is empty text also when the user part is
// present but empty.
bool isHttpsUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && !url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) &&
           !url.hasFragment();
}

// At most 12 digits, so the conversion cannot overflow 64 bits. A sign is let through here; the
// callers' ranges then refuse negative numbers.
std::optional<qint64> integer(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]{1,12}$"));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    return text.toLongLong();
}

bool hasKeyWithPrefix(const Query& query, QLatin1StringView prefix) {
    return std::any_of(query.begin(), query.end(), [&](const auto& entry) { return entry.first.startsWith(prefix); });
}

// Rules 7 to 17 of the grammar: what the query of a link of this kind may hold.
bool queryIsValid(const KindRule& rule, const Query& query) {
    // An absent key gives an empty list. A key that is present has at least one value, so first()
    // is valid wherever isEmpty() was tested before it.
    auto values = [&](QLatin1StringView key) {
        for (const auto& [name, list] : query) {
            if (name == key) return list;
        }
        return QStringList();
    };
    // This loop must come first: the checks below rely on it for values without control characters
    // and for single values of most keys.
    for (const auto& [key, list] : query) {
        if (key != kServer && !rule.keys.contains(key)) return false;
        for (const QString& value : list) {
            // parse saw only the raw text, where a line feed written as "%0A" looks harmless; it
            // becomes a control character only after decoding.
            if (std::any_of(value.begin(), value.end(), [](QChar c) { return isControl(c, false); })) return false;
        }
        const bool chatIds = key == QLatin1String("chat_id") || key == QLatin1String("incoming_chat_id") ||
                             key == QLatin1String("outgoing_chat_id");
        // Repeats are allowed for permissions and chat ids only, so "name=a&name=b" is refused
        // rather than resolved to one of the two.
        const qsizetype maxValues = key == kPermission ? 20 : chatIds ? 100 : 1;
        if (list.size() > maxValues) return false;
        if (chatIds && !std::all_of(list.begin(), list.end(), isLowerHexId)) return false;
    }
    if (rule.kind == ActionLink::Kind::Community && (values(kId).isEmpty() || !isLowerHexId(values(kId).first()))) {
        return false;
    }
    // value(0) yields empty text for an absent key, which then passes the length limits.
    const QString name = values(kName).value(0);
    const QString username = values(kUsername).value(0);
    if (utf16Length(name) > 80 || utf16Length(username) > 64) return false;

    const QStringList permissions = values(kPermission);
    static const QRegularExpression permissionPattern(QStringLiteral("^[a-z][a-z0-9_.]{0,63}$"));
    for (const QString& permission : permissions) {
        if (!permissionPattern.match(permission).hasMatch()) return false;
    }
    // An empty scope counts the same as none.
    for (const char* scope : {"scope", "incoming_scope", "outgoing_scope"}) {
        const QString value = values(QLatin1StringView(scope)).value(0);
        if (!value.isEmpty() && value != QLatin1String("all_personal")) return false;
    }
    // The mere presence of such a key, even with an empty value, requires the matching permission
    // in the same link.
    if (hasKeyWithPrefix(query, QLatin1StringView("outgoing_")) &&
        !permissions.contains(QLatin1String("messages.process_outgoing"))) {
        return false;
    }
    if (hasKeyWithPrefix(query, QLatin1StringView("incoming_")) &&
        !permissions.contains(QLatin1String("messages.process_incoming"))) {
        return false;
    }
    // Both ends are allowed, so 100 and 5000 pass and 99 and 5001 do not. An empty value is no
    // number and is refused, unlike an absent key.
    for (const char* key : {"incoming_timeout_ms", "outgoing_timeout_ms"}) {
        const QStringList list = values(QLatin1StringView(key));
        if (list.isEmpty()) continue;
        const auto number = integer(list.first());
        if (!number || *number < 100 || *number > 5000) return false;
    }
    for (const char* key : {"incoming_priority", "outgoing_priority"}) {
        const QStringList list = values(QLatin1StringView(key));
        if (list.isEmpty()) continue;
        const auto number = integer(list.first());
        if (!number || *number < 0 || *number > 10000) return false;
    }
    // "url" may be present but empty, whereas "incoming_url" and "outgoing_url" must be full https
    // URLs once they are given.
    if (rule.kind == ActionLink::Kind::Bot) {
        const QStringList url = values(QLatin1StringView("url"));
        if (!url.isEmpty() && !url.first().isEmpty() && !isHttpsUrl(url.first())) return false;
        for (const char* key : {"incoming_url", "outgoing_url"}) {
            const QStringList list = values(QLatin1StringView(key));
            if (!list.isEmpty() && !isHttpsUrl(list.first())) return false;
        }
    }
    return true;
}

// Form data: every UTF-8 byte but ASCII letters, digits and "-._~" escaped,
// a space as "+".
QString formEncode(const QString& text) {
    // A literal "+" has become "%2B" and a literal "%" has become "%25" by now, so each "%20" left
    // stands for a space: "a b+c" gives "a+b%2Bc", which formDecode turns back.
    QByteArray encoded = QUrl::toPercentEncoding(text);
    encoded.replace("%20", "+");
    return QString::fromLatin1(encoded);
}

std::optional<QString> normalizedOrigin(const QString& text) {
    try {
        return normalizeServerUrl(text);
    } catch (const std::exception&) {
        return std::nullopt;  // not an https origin: it names no server
    }
}

}  // namespace

std::optional<ActionLink> ActionLink::parse(const QString& text) {
    if (text.size() > kMaxLinkLength) return std::nullopt;
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return isControl(c, true); })) return std::nullopt;
    // With no fragment possible, everything after the first "?" is query, which the raw extraction
    // below depends on.
    if (text.contains(QLatin1Char('#'))) return std::nullopt;

    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'))) {
        return std::nullopt;
    }
    // Two forms are accepted: an https URL with a host, or a bare path beginning with "/action/".
    // Text such as "//host/action/bot" has an authority but no scheme and is refused.
    if (url.scheme() == QLatin1String("https")) {
        if (url.host().isEmpty()) return std::nullopt;
    } else if (!url.scheme().isEmpty() || !url.authority().isEmpty() || !text.startsWith(QLatin1String("/action/"))) {
        return std::nullopt;
    }

    // The comparison is exact, so "/action/contact/" with its trailing slash matches no rule.
    const QString path = url.path(QUrl::FullyEncoded);
    const auto& rules = kindRules();
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const KindRule& r) { return r.path == path; });
    if (rule == rules.end()) return std::nullopt;

    // The raw query of the text: QUrl would re-encode it before we read it.
    const qsizetype mark = text.indexOf(QLatin1Char('?'));
    const auto query = decodeQuery(mark < 0 ? QString() : text.mid(mark + 1));
    if (!query || !queryIsValid(*rule, *query)) return std::nullopt;
    return ActionLink(url, rule->kind, *query);
}

QString ActionLink::kindName() const {
    for (const KindRule& rule : kindRules()) {
        if (rule.kind == m_kind) return QString(rule.name);
    }
    // Reached only by a kind that has no row in the table.
    return {};
}

QStringList actionKindNames() {
    QStringList names;
    for (const KindRule& rule : kindRules()) names.append(QString(rule.name));
    return names;
}

// Does not tell an absent key from an empty value; values() does.
QString ActionLink::value(QLatin1StringView key) const {
    return values(key).value(0);
}

QStringList ActionLink::values(QLatin1StringView key) const {
    for (const auto& [name, list] : m_query) {
        if (name == key) return list;
    }
    return {};
}

// parse checks only the form of a permission, so a well-formed name this client does not know
// still makes a valid link and is reported here.
QStringList ActionLink::unknownPermissions() const {
    QStringList unknown;
    for (const QString& permission : values(kPermission)) {
        if (!knownBotPermissions().contains(permission)) unknown.append(permission);
    }
    return unknown;
}

// Two conditions must both hold: the link's own host, if it has one, and then the "server" key, if
// it is given. A link on a private host that names a different server therefore fails.
bool ActionLink::matchesServer(const QString& serverOrigin) const {
    const auto server = normalizedOrigin(serverOrigin);
    if (!m_uri.authority().isEmpty()) {
        const bool publicHost = m_uri.host() == kPublicLinkHost;
        if (!publicHost) {
            // Only scheme, host and port are copied, since the link's path and query are not part
            // of an origin.
            QUrl origin;
            origin.setScheme(m_uri.scheme());
            origin.setHost(m_uri.host());
            origin.setPort(m_uri.port());
            const auto linkServer = normalizedOrigin(origin.toString(QUrl::FullyEncoded));
            if (!linkServer || !server || !sameServer(*linkServer, *server)) return false;
        } else if (m_uri.port(kHttpsPort) != kHttpsPort) {
            return false;
        }
    }
    const QString named = value(kServer);
    // Without the key, a bare path or a link on the public host fits every account.
    if (named.isEmpty()) return true;
    const auto namedServer = normalizedOrigin(named);
    return namedServer && server && sameServer(*namedServer, *server);
}

const QStringList& knownBotPermissions() {
    static const QStringList permissions{
        QStringLiteral("contacts.create"),
        QStringLiteral("chats.create"),
        QStringLiteral("groups.create"),
        QStringLiteral("channels.create"),
        QStringLiteral("audio.read"),
        QStringLiteral("communities.join"),
        QStringLiteral("messages.process_incoming"),
        QStringLiteral("messages.process_outgoing"),
    };
    return permissions;
}

std::optional<QString> contactActionLink(const QString& username, const QString& name, const QUrl& server) {
    if (username.isEmpty()) return std::nullopt;
    if (server.scheme() != QLatin1String("https") || server.host().isEmpty() || !server.userInfo().isEmpty()) {
        return std::nullopt;
    }
    QUrl origin;
    origin.setScheme(server.scheme());
    origin.setHost(server.host());
    // The default port is left out, so a server given with ":443" and one given without it produce
    // the same link.
    if (server.port(kHttpsPort) != kHttpsPort) origin.setPort(server.port());

    QString text = u"https://"_s + kPublicLinkHost + kContactPath + u'?' + formEncode(QString(kUsername)) + u'=' +
                   formEncode(username);
    if (!name.isEmpty()) text += u'&' + formEncode(QString(kName)) + u'=' + formEncode(name);
    text += u'&' + formEncode(QString(kServer)) + u'=' + formEncode(origin.toString(QUrl::FullyEncoded));
    // Applies the grammar's length and character limits to the finished text, so they are not
    // repeated here.
    const auto link = ActionLink::parse(text);
    if (!link) return std::nullopt;
    return link->uri().toString(QUrl::FullyEncoded);
}

}  // namespace tarvo
