/*
 * Builds the Markdown quote that opens a reply, recognises links to quoted messages, and moves a
 * quote to and from JSON. Author and text have their whitespace collapsed and are then escaped;
 * the text is also cut in between. The JSON form holds both as they came, so collapsing and
 * cutting happen only when the reply is wrapped.
 */
#include "tarvo_messenger/chat_tools/reply_quote.h"

#include <QRegularExpression>
#include <QStringView>
#include <nlohmann/json.hpp>

#include "message_pipeline/errors.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = reply_quote_keys;

namespace {

constexpr qsizetype kQuotedCodePoints = 300;

// U+FEFF is tested by itself because Unicode does not class it as a space and QChar::isSpace
// rejects it.
bool isQuoteSpace(char32_t c) {
    return c == U'\uFEFF' || QChar::isSpace(c);
}

// Runs of whitespace become one space, so an author's or a text's line breaks
// can never end the quote block early; then trimmed.
QString collapseSpaces(const QString& text) {
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (isQuoteSpace(c)) {
            // Leading whitespace sets nothing pending while the result is empty, and a trailing
            // run is never written: " a \n b " gives "a b".
            pendingSpace = !result.isEmpty();
            continue;
        }
        if (pendingSpace) result.append(u' ');
        pendingSpace = false;
        result.append(QString::fromUcs4(&c, 1));
    }
    return result;
}

// Counts code points, not UTF-16 units, so a cut never splits a surrogate pair.
QString firstCodePoints(const QString& text, qsizetype count) {
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.size() <= count) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), count);
}

}  // namespace

ordered_json ReplyQuote::toJson() const {
    return ordered_json{
        {keys::kSequence, sequence}, {keys::kAuthor, author.toStdString()}, {keys::kText, text.toStdString()}};
}

ReplyQuote ReplyQuote::fromJson(const ordered_json& value) {
    const auto field = [&](const char* key) -> const ordered_json& {
        const auto it = value.is_object() ? value.find(key) : value.end();
        if (!value.is_object() || it == value.end()) throw TypeError("Invalid reply quote");
        return *it;
    };
    const auto& sequence = field(keys::kSequence);
    const auto& author = field(keys::kAuthor);
    const auto& text = field(keys::kText);
    // A number such as 42.0 is refused too: it is stored as a float.
    if (!sequence.is_number_integer() || !author.is_string() || !text.is_string())
        throw TypeError("Invalid reply quote");
    return ReplyQuote{sequence.get<qint64>(), QString::fromStdString(author.get<std::string>()),
                      QString::fromStdString(text.get<std::string>())};
}

QString ReplyQuote::wrap(const QString& body, bool markdown) const {
    // Cutting comes before escaping, so the limit ignores added backslashes and none is parted
    // from its character.
    const QString quoted = firstCodePoints(collapseSpaces(text), kQuotedCodePoints);
    return QStringLiteral("> [\u21AA ") + markdownLiteral(collapseSpaces(author)) + u"](" + messageAnchor(sequence) +
           u")\n> " + markdownLiteral(quoted) + u"\n\n" + (markdown ? body : markdownLiteral(body));
}

QString messageAnchor(qint64 sequence) {
    return QString::fromLatin1(keys::kAnchorPrefix) + QString::number(sequence);
}

std::optional<qint64> quotedSequence(const QString& target) {
    // Fifteen digits always fit a qint64. \z, unlike $, also refuses a trailing line break.
    static const QRegularExpression anchor(QStringLiteral("\\A#tarvo-message-([1-9][0-9]{0,14})\\z"));
    const auto match = anchor.match(target);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toLongLong();
}

QString markdownLiteral(const QString& text) {
    static const QString punctuation = QStringLiteral("\\`*_{}[]()#+.!<>|~-");
    QString result;
    result.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (punctuation.contains(c)) result.append(u'\\');
        result.append(c);
    }
    return result;
}

}  // namespace tarvo
