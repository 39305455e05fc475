#pragma once

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <utility>

namespace tarvo {

// The edition's public web host of action links; a link on it (port 443) may
// act on any account's server, subject to its "server" key.
inline constexpr QLatin1StringView kPublicLinkHost{"tarvohalden.app"};

// Paths and query keys of action links, e.g.
// https://tarvohalden.app/action/contact?username=ada&name=Ada+L&server=https%3A%2F%2Fchat.example
namespace action_keys {
inline constexpr QLatin1StringView kContactPath{"/action/contact"};
inline constexpr QLatin1StringView kBotPath{"/action/bot"};
inline constexpr QLatin1StringView kCommunityPath{"/action/community"};
inline constexpr QLatin1StringView kLocationPath{"/action/location"};
inline constexpr QLatin1StringView kCameraPath{"/action/camera"};
inline constexpr QLatin1StringView kServer{"server"};
inline constexpr QLatin1StringView kUsername{"username"};
inline constexpr QLatin1StringView kName{"name"};
inline constexpr QLatin1StringView kId{"id"};
inline constexpr QLatin1StringView kPermission{"permission"};
}  // namespace action_keys

// A URL that asks the client to do one thing (add a contact, set up a bot, join
// a community, share a location, take a photo), checked against the link
// grammar. Immutable; made only by parse.
class ActionLink {
public:
    enum class Kind { Contact, Bot, Community, Location, Camera };

    // The link, or nothing for any text that breaks the grammar; never throws.
    static std::optional<ActionLink> parse(const QString& text);

    // The parsed link; toString() is its normalised text.
    const QUrl& uri() const { return m_uri; }
    Kind kind() const { return m_kind; }
    // "contact", "bot", "community", "location" or "camera".
    QString kindName() const;

    // The first value of key, or the empty text when absent.
    QString value(QLatin1StringView key) const;
    // Every value of key in order, or none.
    QStringList values(QLatin1StringView key) const;

    // The "permission" values, in order and with repeats, that are not among
    // the eight known bot permissions.
    QStringList unknownPermissions() const;

    // Whether the link may act on the account's server (an origin text).
    bool matchesServer(const QString& serverOrigin) const;

private:
    ActionLink(QUrl uri, Kind kind, QList<std::pair<QString, QStringList>> query)
        : m_uri(std::move(uri)), m_kind(kind), m_query(std::move(query)) {}

    QUrl m_uri;
    Kind m_kind;
    // Every key with all its values, decoded, in the order they first appear.
    QList<std::pair<QString, QStringList>> m_query;
};

// The eight bot permissions a link may ask for, in their fixed order.
const QStringList& knownBotPermissions();

// The names of every kind, as kindName gives them.
QStringList actionKindNames();

// A contact link on the public host for the account's server (an https URI
// without user information): username, name when not empty, then "server".
// Nothing for an empty username or a link the grammar refuses (a username
// over 64 or a name over 80 UTF-16 units).
std::optional<QString> contactActionLink(const QString& username, const QString& name, const QUrl& server);

}  // namespace tarvo
