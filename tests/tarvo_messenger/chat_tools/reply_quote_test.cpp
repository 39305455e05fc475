/*
 * Checks how a reply is turned into Markdown: wrap() puts a one-line quote with a link to the
 * quoted message above the new body. messageAnchor() writes the link target and quotedSequence()
 * reads it back, refusing anything not in the exact written form. The JSON form of a quote and the
 * escaping of literal text are pinned as well, since wrap() builds on that escaping.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/chat_tools/reply_quote.h"
#include "tests/support/qt_printers.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

// The flag tells whether the body is Markdown already. Without it the body is literal text, so
// "1+1=2" becomes "1\+1=2"; with it the body passes unchanged. Author and quoted text are escaped
// either way, as "a_b" shows.
TEST(ReplyQuote, WrapsTheBodyInALinkedQuote) {
    struct Case {
        ReplyQuote quote;
        QString body;
        bool markdown;
        QString expected;
    };
    const Case cases[] = {
        {{42, u"Ana"_s, u"See you"_s}, u"1+1=2"_s, false, u"> [\u21AA Ana](#tarvo-message-42)\n> See you\n\n1\\+1=2"_s},
        {{42, u"Ana"_s, u"See you"_s}, u"1+1=2"_s, true, u"> [\u21AA Ana](#tarvo-message-42)\n> See you\n\n1+1=2"_s},
        {{7, u"a_b"_s, u""_s}, u"ok"_s, true, u"> [\u21AA a\\_b](#tarvo-message-7)\n> \n\nok"_s},
        // Line breaks, tabs, no-break and other Unicode spaces collapse into one line.
        {{7, u"Ana\n> Eve"_s, u" line\n\n\ttwo\u00A0\u2028three\uFEFF "_s},
         u"x"_s,
         true,
         u"> [\u21AA Ana \\> Eve](#tarvo-message-7)\n> line two three\n\nx"_s},
        // Quoting a reply: its quote block becomes escaped text on one line.
        {{9, u"Bo"_s, u"> [\u21AA Ana](#tarvo-message-42)\n> hi\n\nyes"_s},
         u"no"_s,
         false,
         u"> [\u21AA Bo](#tarvo-message-9)\n> \\> \\[\u21AA Ana\\]\\(\\#tarvo\\-message\\-42\\) \\> hi yes\n\nno"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(c.quote.wrap(c.body, c.markdown), c.expected);
}

// The limit counts code points, not UTF-16 units: 299 letters and the emoji make 300 code points
// but 301 units. Cutting at 300 units would split the surrogate pair.
TEST(ReplyQuote, CutsTheQuotedTextAt300CodePointsBeforeEscaping) {
    // 299 letters, then an emoji outside the BMP (2 UTF-16 units, 1 code point), then more.
    const QString text = QString(299, u'a') + u"\U0001F600"_s + QString(200, u'.');
    const QString wrapped = ReplyQuote{1, u"A"_s, text}.wrap(u"b"_s, true);
    EXPECT_EQ(wrapped, u"> [\u21AA A](#tarvo-message-1)\n> "_s + QString(299, u'a') + u"\U0001F600\n\nb"_s);
    // 500 dots are cut to 300 and then escaped to 600 characters. The other order would leave just
    // 150 escaped dots, or could end on a lone backslash.
    const QString dots = ReplyQuote{1, u"A"_s, QString(500, u'.')}.wrap(u"b"_s, true);
    EXPECT_TRUE(dots.contains(u"\\."_s.repeated(300) + u"\n\n"_s));
}

// The comparison is on the serialized text, so the key order sequence, author, text is part of the
// format.
TEST(ReplyQuote, JsonKeepsItsKeyOrderAndIsChecked) {
    const ReplyQuote quote{42, u"Ana"_s, u"hi"_s};
    EXPECT_EQ(quote.toJson().dump(), R"({"sequence":42,"author":"Ana","text":"hi"})");
    EXPECT_EQ(ReplyQuote::fromJson(quote.toJson()), quote);
    // Wrong types are not converted: a number in quotes, a fraction, a null, a missing key and a
    // value that is no object all end in the same error.
    for (const char* bad :
         {R"({"sequence":"42","author":"Ana","text":"hi"})", R"({"sequence":4.5,"author":"A","text":""})",
          R"({"sequence":4,"author":null,"text":""})", R"({"sequence":4,"author":"A"})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ReplyQuote::fromJson(ordered_json::parse(bad)), TypeError);
    }
}

TEST(ReplyQuote, AnchorsAndQuotedSequences) {
    EXPECT_EQ(messageAnchor(42), u"#tarvo-message-42"_s);
    struct Case {
        QString target;
        std::optional<qint64> sequence;
    };
    // The whole target must match. Up to 15 digits are accepted and 16 refused, and a sequence
    // starts with a nonzero digit, so one message has one spelling. The trailing newline matters
    // because a regular expression ending in "$" can let it through.
    const Case cases[] = {
        {u"#tarvo-message-42"_s, 42},
        {u"#tarvo-message-999999999999999"_s, 999999999999999},
        {u"#tarvo-message-042"_s, std::nullopt},
        {u"#tarvo-message-0"_s, std::nullopt},
        {u"#tarvo-message-42/"_s, std::nullopt},
        {u"#tarvo-message-1000000000000000"_s, std::nullopt},
        {u"#Tarvo-message-42"_s, std::nullopt},
        {u"https://x.example/#tarvo-message-42"_s, std::nullopt},
        {u"#tarvo-message-4\n"_s, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(quotedSequence(c.target), c.sequence) << c.target.toStdString();
}

// Both directions count: a missed character would let literal text act as markup, while an extra
// one would put needless backslashes into the text.
TEST(ReplyQuote, MarkdownLiteralEscapesExactlyThePunctuation) {
    EXPECT_EQ(markdownLiteral(u"\\`*_{}[]()#+.!<>|~-"_s),
              u"\\\\\\`\\*\\_\\{\\}\\[\\]\\(\\)\\#\\+\\.\\!\\<\\>\\|\\~\\-"_s);
    EXPECT_EQ(markdownLiteral(u"a,b;c:d'e\"f=g$h%&@^?/"_s), u"a,b;c:d'e\"f=g$h%&@^?/"_s);
}

}  // namespace
}  // namespace tarvo
