/*
 * Checks the text helpers: strict UTF-8 decoding, length counts in different units, and trimming.
 * Decoding must either keep the input exactly or throw, so no character is silently replaced or
 * dropped.
 */
#include "message_pipeline/encoding/text.h"

#include <gtest/gtest.h>

#include "message_pipeline/errors.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {
namespace {

struct Utf8Case {
    const char* name;
    QByteArray bytes;
    bool valid;
};

TEST(Text, StrictUtf8) {
    // The refused cases sit close to the borders. ED 9F BF is U+D7FF and valid, while ED A0 80
    // would be U+D800, a surrogate. F4 90 80 80 would be U+110000, one past the last code point.
    // C0 80 and E0 80 AF spell NUL and the slash in more bytes than needed.
    const Utf8Case cases[] = {
        {"empty", QByteArray(), true},
        {"ascii", "abc", true},
        {"two bytes", "\xC3\xA4", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"overlong nul", "\xC0\x80", false},
        {"overlong slash", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"high surrogate", "\xED\xA0\x80", false},
        {"low surrogate", "\xED\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lone continuation", "a\x80", false},
        {"truncated two", "\xC3", false},
        {"truncated three", "\xE2\x82", false},
        {"bad continuation", "\xC3\x28", false},
        {"byte FF", "\xFF", false},
        {"five-byte form", "\xF8\x88\x80\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
        if (c.valid) {
            // Encoding the result again must give the same bytes, which shows that nothing was
            // replaced.
            EXPECT_EQ(decodeUtf8(c.bytes).toUtf8(), c.bytes);
        } else {
            EXPECT_THROW(decodeUtf8(c.bytes), FormatError);
        }
    }
}

TEST(Text, EmbeddedNulAndByteOrderMarkAreKept) {
    // The length 3 is needed, since the constructor would otherwise stop at the NUL.
    EXPECT_EQ(decodeUtf8(QByteArray("a\0b", 3)), QString(u"a\0b"_s));
    EXPECT_EQ(decodeUtf8("\xEF\xBB\xBF"
                         "x"),
              u"\uFEFFx"_s);
}

TEST(Text, LengthsCountUnitsAndCodePoints) {
    const QString text = u"a\U0001F600\u00E4"_s;
    // The emoji lies outside the basic plane and takes two UTF-16 units: 1 + 2 + 1 = 4 units, but
    // 3 code points.
    EXPECT_EQ(utf16Length(text), 4);
    EXPECT_EQ(codePointCount(text), 3);
    // A surrogate without its partner counts as one code point, so the letter after it is still
    // counted separately.
    EXPECT_EQ(codePointCount(QString(QChar(0xD800)) + u'a'), 2);
    EXPECT_EQ(utf8Bytes(u"\u00E4"_s), QByteArray("\xC3\xA4"));
    EXPECT_EQ(utf8Bytes(u"\uFEFFx"_s), QByteArray("\xEF\xBB\xBFx"));
}

TEST(Text, TrimRemovesWhiteSpaceAndByteOrderMarkOnly) {
    struct Case {
        QString input;
        QString expected;
    };
    // White space between words stays, as the two-line case shows, and input made up of nothing
    // else becomes empty.
    const Case cases[] = {
        {u"\tword\n"_s, u"word"_s},
        {u"\uFEFFword\uFEFF"_s, u"word"_s},
        {u"\u3000word\u3000"_s, u"word"_s},
        {u" \u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u000B\u000C\rword\r\n"_s, u"word"_s},
        {u"\n line one\nline two \n"_s, u"line one\nline two"_s},
        {u" \t\n\uFEFF"_s, QString()},
        // Not White_Space: zero-width space and the Mongolian vowel separator.
        {u"\u200Bword\u180E"_s, u"\u200Bword\u180E"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimWhiteSpace(c.input), c.expected) << c.input.toStdString();
    }
}

}  // namespace
}  // namespace tarvo
