/*
 * Decides how message text is classified, extended for sharing, turned into a public community
 * link or searched for action links. The functions do not call each other and share no state.
 * Input that does not qualify yields false, nothing or fewer links, and a community link is
 * composed only after the record and server pass every check.
 */
#include "tarvo_messenger/post_content.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/posts/post_keys.h"

namespace tarvo {

bool isMarkdownPost(const QString& contentType) {
    // "Text/Markdown; charset=utf-8" is cut at the semicolon, trimmed and lowered, so it matches.
    return contentType.section(u';', 0, 0).trimmed().toLower() == u"text/markdown";
}

QString sharedMessageText(const QString& text, const std::optional<QString>& suffix) {
    if (!suffix || suffix->isEmpty()) return text;
    return text + QStringLiteral("\n\n") + *suffix;
}

std::optional<QString> communityShareLink(const nlohmann::ordered_json& record, const QUrl& server) {
    if (!record.is_object()) return std::nullopt;
    // A missing or non-string field reads as an empty string, which then fails the comparisons
    // below instead of throwing.
    const auto textOf = [&](const char* key) -> QString {
        const auto it = record.find(key);
        return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const auto deleted = record.find(post_keys::kDeleted);
    if (textOf(post_keys::kVisibility) != QLatin1StringView(post_keys::kPublic)) return std::nullopt;
    if (const QString type = textOf(directory_keys::kType);
        type != QLatin1StringView(post_keys::kGroup) && type != QLatin1StringView(post_keys::kChannel))
        return std::nullopt;
    if (deleted != record.end() && deleted->is_boolean() && deleted->get<bool>()) return std::nullopt;
    static const QRegularExpression kId(QStringLiteral("^[0-9a-f]{32}$"));
    const QString id = textOf(directory_keys::kId);
    if (!kId.match(id).hasMatch()) return std::nullopt;
    if (server.scheme() != u"https" || server.host().isEmpty() || !server.userInfo().isEmpty()) return std::nullopt;
    // Rebuilt from scheme, host and port alone, so a path or query in the server address is
    // dropped. Port 8443 is kept, 443 is left out.
    QUrl origin;
    origin.setScheme(server.scheme());
    origin.setHost(server.host());
    if (server.port() != -1 && server.port() != 443) origin.setPort(server.port());
    QUrl link;
    link.setScheme(QStringLiteral("https"));
    link.setHost(kPublicLinkHost);
    link.setPath(action_keys::kCommunityPath);
    QUrlQuery query;
    // QUrlQuery takes items as already encoded text, so the values are encoded first.
    query.addQueryItem(action_keys::kId, QString::fromLatin1(QUrl::toPercentEncoding(id)));
    query.addQueryItem(action_keys::kServer,
                       QString::fromLatin1(QUrl::toPercentEncoding(origin.toString(QUrl::FullyEncoded))));
    link.setQuery(query);
    return link.toString(QUrl::FullyEncoded);
}

QStringList plainTextActionLinks(const QString& text) {
    static const QRegularExpression kCandidate(QStringLiteral("https://[^\\s<>]+|/action/[^\\s<>]+"));
    QStringList links;
    auto matches = kCandidate.globalMatch(text);
    // The cap counts accepted links, so refused or repeated candidates use up no place.
    while (matches.hasNext() && links.size() < kMaxPlainActionButtons) {
        const QString candidate = matches.next().captured();
        if (links.contains(candidate) || !ActionLink::parse(candidate)) continue;
        links.append(candidate);
    }
    return links;
}

}  // namespace tarvo
