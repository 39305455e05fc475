/*
 * Parses a message anchor by hand, so that each number has one accepted spelling.
 */
#include "tarvo_messenger/posts/reply_anchor.h"

#include <QLatin1StringView>

namespace tarvo {

namespace {
constexpr QLatin1StringView kAnchorPrefix{"#tarvo-message-"};
constexpr qsizetype kMaxDigits = 15;
}  // namespace

std::optional<qint64> quotedSequence(const QString& target) {
    if (!target.startsWith(kAnchorPrefix)) return std::nullopt;
    const QStringView digits = QStringView(target).mid(kAnchorPrefix.size());
    // Fifteen digits stay below 10^15, so the loop cannot overflow qint64. The leading-zero rule
    // refuses "0" too.
    if (digits.isEmpty() || digits.size() > kMaxDigits || digits.front() == u'0') return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        // For "42": 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42.
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

}  // namespace tarvo
