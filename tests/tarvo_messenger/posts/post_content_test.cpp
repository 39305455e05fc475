/*
 * Pins the small text rules around a post: which content types count as Markdown, how shared text
 * and community links are put together, which action links and reply anchors are picked out of
 * text, and when a processed result may replace the original. Each test sets accepted input beside
 * near misses that differ in one detail, so a loosened check shows up as a named failure. The
 * tests share no state.
 */
#include "tarvo_messenger/post_content.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarvo_messenger/chat_tools/reply_quote.h"
#include "tarvo_messenger/posts/processed_text.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

// The type is matched without regard to case, outer spaces or parameters, but as a whole:
// "text/markdownx" shares the prefix and is still refused.
TEST(PostContent, MarkdownContentTypes) {
    for (const char* type : {"text/markdown", "text/markdown; charset=utf-8", " TEXT/Markdown ;x=y"}) {
        EXPECT_TRUE(isMarkdownPost(QString::fromLatin1(type))) << type;
    }
    for (const char* type : {"text/plain", "text/markdownx", "text/markdown-extra; a=b", ""}) {
        EXPECT_FALSE(isMarkdownPost(QString::fromLatin1(type))) << type;
    }
}

// An empty link counts as no link, so no blank line is left hanging after the text.
TEST(PostContent, SharedText) {
    EXPECT_EQ(sharedMessageText(u"hi"_s, u"https://l"_s), u"hi\n\nhttps://l"_s);
    EXPECT_EQ(sharedMessageText(u"hi"_s, u""_s), u"hi"_s);
    EXPECT_EQ(sharedMessageText(u"hi"_s, std::nullopt), u"hi"_s);
}

TEST(PostContent, CommunityShareLink) {
    const ordered_json good{{"id", "0123456789abcdef0123456789abcdef"}, {"type", "channel"}, {"visibility", "public"}};
    const QUrl server(u"https://chat.example.org:8443"_s);
    EXPECT_EQ(
        communityShareLink(good, server),
        u"https://tarvohalden.app/action/community?id=0123456789abcdef0123456789abcdef&server=https%3A%2F%2Fchat.example.org%3A8443"_s);
    // 443 is the default port of https, so it is dropped from the link, while 8443 above is kept.
    EXPECT_EQ(
        communityShareLink(good, QUrl(u"https://chat.example.org:443"_s)),
        u"https://tarvohalden.app/action/community?id=0123456789abcdef0123456789abcdef&server=https%3A%2F%2Fchat.example.org"_s);
    // Changes one field in a copy of the good record, so each bad case fails for that field alone.
    auto with = [&](const char* key, ordered_json value) {
        ordered_json r = good;
        r[key] = std::move(value);
        return r;
    };
    // One id is a digit short at 31 and another has upper-case letters; the last value is no
    // object at all and must be refused without throwing.
    for (const ordered_json& bad : {with("visibility", "private"), with("deleted", true), with("type", "direct"),
                                    with("id", "0123456789abcdef0123456789abcde"),
                                    with("id", "0123456789ABCDEF0123456789abcdef"), ordered_json("x")}) {
        EXPECT_FALSE(communityShareLink(bad, server)) << bad.dump();
    }
    // The record is still good here; the plain http server alone rules the link out.
    EXPECT_FALSE(communityShareLink(good, QUrl(u"http://chat.example.org"_s)));
}

TEST(PostContent, PlainTextActionLinks) {
    const QString contact = u"https://tarvohalden.app/action/contact?username=ada"_s;
    // The same link three times, parted by a space and a line break, is listed once.
    EXPECT_EQ(plainTextActionLinks(contact + u" "_s + contact + u"\n"_s + contact), QStringList{contact});
    EXPECT_EQ(plainTextActionLinks(u"go /action/contact?username=bob now"_s),
              QStringList{u"/action/contact?username=bob"_s});
    EXPECT_TRUE(plainTextActionLinks(u"https://example.com/page"_s).isEmpty());
    // Nine different links, so the limit of eight is reached without duplicates being dropped; the
    // first eight in text order are the ones kept.
    QString nine;
    for (int n = 1; n <= 9; ++n) nine += u"https://tarvohalden.app/action/contact?username=u%1 "_s.arg(n);
    const QStringList eight = plainTextActionLinks(nine);
    // Stops the test on a wrong count, since last() needs a list that is not empty.
    ASSERT_EQ(eight.size(), 8);
    EXPECT_TRUE(eight.last().endsWith(u"u8"_s));
}

// The number must be in its plain decimal form and at most 15 digits: a leading zero, a trailing
// slash or a sixteenth digit gives no sequence.
TEST(PostContent, ReplyAnchors) {
    EXPECT_EQ(quotedSequence(u"#tarvo-message-42"_s), 42);
    EXPECT_EQ(quotedSequence(u"#tarvo-message-999999999999999"_s), 999999999999999);
    for (const QString& bad : {u"#tarvo-message-042"_s, u"#tarvo-message-42/"_s, u"#tarvo-message-"_s,
                               u"#tarvo-message-1000000000000000"_s, u"#Tarvo-message-1"_s}) {
        EXPECT_FALSE(quotedSequence(bad)) << bad.toStdString();
    }
}

TEST(ProcessedText, OnlyUsableResults) {
    // Builds a usable result around a type and a base64 body. One applied step is enough, even
    // beside a skipped one.
    const auto result = [](const char* type, const char* body) {
        return ordered_json{
            {"state", "complete"},
            {"steps", {{{"status", "skipped"}}, {{"status", "applied"}}}},
            {"content", {{"content_type", type}, {"body", body}, {"transforms", ordered_json::array()}}}};
    };
    const auto good = processedText(result("text/markdown; charset=utf-8", "KipoaSoq"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->text, u"**hi**"_s);
    EXPECT_EQ(good->contentType, u"text/markdown; charset=utf-8"_s);

    // From here each copy breaks one condition: the state, an applied step, an empty list of
    // transforms, or the presence of the steps.
    ordered_json pending = result("text/plain", "aGk=");
    pending["state"] = "pending";
    ordered_json unapplied = result("text/plain", "aGk=");
    unapplied["steps"] = ordered_json::array({{{"status", "skipped"}}});
    ordered_json sealed = result("text/plain", "aGk=");
    sealed["content"]["transforms"] = ordered_json::array({"vex-dh-p256"});
    ordered_json noSteps = result("text/plain", "aGk=");
    noSteps.erase("steps");
    // The remaining cases vary the content: a type that is not accepted, a parameter without the
    // space that the good case has, and a body with "@", which base64 does not use. Null and an
    // array stand for results of the wrong shape.
    for (const ordered_json& bad :
         {pending, unapplied, sealed, noSteps, result("text/html", "aGk="), result("text/plain;charset=utf-8", "aGk="),
          result("text/plain", "a@k="), result("text/plain", "/w=="), ordered_json(nullptr), ordered_json::array()}) {
        EXPECT_FALSE(processedText(bad)) << bad.dump();
    }
}

}  // namespace
}  // namespace tarvo
