#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

// Rules of how a message text is shown and shared; the view is PostView.

// The content type's main part (before ";", trimmed, any case) is "text/markdown".
bool isMarkdownPost(const QString& contentType);

// The text, then an empty line and the suffix when the suffix is not empty.
QString sharedMessageText(const QString& text, const std::optional<QString>& suffix);

// The public share link of a public group or channel community, or nothing for
// any other record or a server that is not plain https. Never throws.
std::optional<QString> communityShareLink(const nlohmann::ordered_json& record, const QUrl& server);

// The action links of a plain text that get buttons: matches of an https
// address or "/action/..." that are action links, first occurrences, at most 8.
QStringList plainTextActionLinks(const QString& text);
inline constexpr int kMaxPlainActionButtons = 8;

}  // namespace tarvo
