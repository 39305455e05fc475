#pragma once

#include <QByteArray>
#include <QString>

namespace tarvo {

// Length in UTF-16 code units, the unit of every text limit.
qsizetype utf16Length(const QString& text);

// Number of Unicode code points; a lone surrogate counts as one.
qsizetype codePointCount(const QString& text);

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequences. A leading byte order mark is kept as
// U+FEFF. Throws FormatError("Invalid UTF-8"); never substitutes U+FFFD.
QString decodeUtf8(const QByteArray& bytes);

// True when bytes are strict UTF-8 as decodeUtf8 accepts it.
bool isValidUtf8(const QByteArray& bytes);

// Text as UTF-8 bytes. A lone surrogate becomes U+FFFD.
QByteArray utf8Bytes(const QString& text);

// True for the Unicode White_Space characters and U+FEFF.
bool isTrimmedSpace(char32_t codePoint);

// Removes Unicode White_Space characters and U+FEFF from both ends.
// (QString::trimmed knows neither U+FEFF nor all of White_Space.)
QString trimWhiteSpace(const QString& text);

}  // namespace tarvo
