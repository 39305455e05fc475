#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

// Keys of a reply quote inside the drafts object, in this order:
// {"sequence":42,"author":"Ana","text":"See you at 5"}
namespace reply_quote_keys {
inline constexpr char kSequence[] = "sequence";
inline constexpr char kAuthor[] = "author";
inline constexpr char kText[] = "text";
// A link to a message: this prefix and its sequence, e.g. "#tarvo-message-42".
inline constexpr char kAnchorPrefix[] = "#tarvo-message-";
}  // namespace reply_quote_keys

// The quoted message of a reply being composed.
struct ReplyQuote {
    qint64 sequence = 0;
    QString author;
    QString text;  // as opened, or a placeholder for an attachment

    nlohmann::ordered_json toJson() const;
    // Throws TypeError when "sequence" is not an integer or "author"/"text" not texts.
    static ReplyQuote fromJson(const nlohmann::ordered_json& value);

    // The text to send: a two-line Markdown quote linking back to the message,
    // an empty line, then body (escaped unless it is Markdown already).
    QString wrap(const QString& body, bool markdown) const;

    bool operator==(const ReplyQuote&) const = default;
};

// The anchor of a message: "#tarvo-message-" + sequence.
QString messageAnchor(qint64 sequence);
// The sequence a link target names when it is exactly an anchor (1 to 15
// digits, no leading zero); none otherwise.
std::optional<qint64> quotedSequence(const QString& target);
// text with every Markdown punctuation character backslash-escaped.
QString markdownLiteral(const QString& text);

}  // namespace tarvo
