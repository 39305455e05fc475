/*
 * Checks how a message event becomes the text map behind a notification. The cases start from a
 * valid event made by the helpers, change one part and look at the result. There are three
 * outcomes to keep apart: ids with a preview, ids alone when the content cannot be previewed, and
 * a TypeError when the id or the content type is not text.
 */
#include "tarvo_messenger/notifications/notification_preview.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

// Takes raw bytes so that a test can pass a body that is not valid UTF-8. Version, transforms and
// body are overwritten in the given content; a content type is filled in only where none was
// given.
json eventWithBytes(const QByteArray& body, json content = json::object()) {
    content["version"] = 1;
    content["transforms"] = json::array();
    if (!content.contains("content_type")) content["content_type"] = "text/plain";
    content["body"] = toStd(toBase64(body));
    return json{{"id", "m1"}, {"sender_id", "ada"}, {"metadata_only", false}, {"content", content}};
}

json eventWithText(const QString& text) {
    return eventWithBytes(text.toUtf8());
}

std::optional<QString> previewOf(const json& event) {
    return notificationPreview(event).find(u"preview"_s);
}

TEST(NotificationPreviewTest, SpacesAndRemovedCharactersFollowTheTables) {
    struct Case {
        QString body;
        std::optional<QString> expected;
    };
    const QString e = u"é"_s;
    const Case cases[] = {
        {u"hello"_s, u"hello"_s},
        {u"  a\t\n\nb \u00A0 c\u3000"_s, u"a b c"_s},
        {u"a\rb\vc\fd"_s, u"a b c d"_s},
        {u"a\u1680b\u2000c\u200Ad\u2028e\u2029f\u202Fg\u205Fh"_s, u"a b c d e f g h"_s},
        // U+FEFF counts as white space first, so it parts words.
        {u"\uFEFFa\uFEFFb\uFEFF"_s, u"a b"_s},
        // U+0085 is a control here, not white space: removed without a blank.
        {u"a\u0085b"_s, u"ab"_s},
        {u"a\u200Bb\u00ADc\u200Ed\u200Fe\u061Cf"_s, u"abcdef"_s},
        {u"a\u202Ab\u202Ec\u2060d\u2066e\u206Ff"_s, u"abcdef"_s},
        {u"a\u0001b\u001Fc\u007Fd\u009Fe"_s, u"abcde"_s},
        {u"\u200B a \u200B"_s, u"a"_s},
        {u"caf"_s + e, u"caf"_s + e},
        {u" \t\u0007\u200B\uFEFF\n "_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(previewOf(eventWithText(c.body)), c.expected) << c.body.toStdString();
    }
}

TEST(NotificationPreviewTest, CutsAfter240CodePoints) {
    // Tells counting code points from counting UTF-16 units: 240 of these are 480 units, so a
    // limit on units would cut after 120 of them.
    const QString astral = u"\U0001F600"_s;  // one code point, two UTF-16 units
    struct Case {
        QString body;
        QString expected;
    };
    // A text of exactly 240 stays whole, and the ellipsis comes on top of the 240 that are kept.
    // In the last case 239 x, three blanks and y fold to 241 code points, so the cut falls after
    // the blank, which stays in front of the ellipsis.
    const Case cases[] = {
        {QString(240, u'x'), QString(240, u'x')},
        {QString(241, u'x'), QString(240, u'x') + u"…"_s},
        {astral.repeated(240), astral.repeated(240)},
        {astral.repeated(241), astral.repeated(240) + u"…"_s},
        // Counted after the white space is folded.
        {QString(239, u'x') + u"   y"_s, QString(239, u'x') + u" …"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(previewOf(eventWithText(c.body)), c.expected) << c.body.size();
    }
}

TEST(NotificationPreviewTest, OnlyUnsealedTextOfVersionOneIsPreviewed) {
    struct Case {
        const char* name;
        json patch;  // merged into the content
        bool previewed;
    };
    const Case cases[] = {
        {"plain", json::object(), true},
        {"markdown with charset", {{"content_type", "Text/Markdown; charset=utf-8"}}, true},
        {"blank around type", {{"content_type", "  TEXT/PLAIN "}}, true},
        {"image", {{"content_type", "image/png"}}, false},
        {"sealed", {{"transforms", json::array({"dh"})}}, false},
        {"transforms not a list", {{"transforms", "none"}}, false},
        {"version 2", {{"version", 2}}, false},
        {"version as text", {{"version", "1"}}, false},
    };
    for (const Case& c : cases) {
        json event = eventWithText(u"hi"_s);
        // Each patch entry replaces a whole field of the content; nothing is merged deeper down.
        for (const auto& [key, value] : c.patch.items()) event["content"][key] = value;
        EXPECT_EQ(canPreview(event), c.previewed) << c.name;
        // Both functions must agree on each case, or a caller that asks canPreview first would
        // expect a preview that does not come.
        EXPECT_EQ(previewOf(event).has_value(), c.previewed) << c.name;
    }
    // A patch can replace a field but not remove it, so these two events are built by hand. A
    // missing content type is refused, not taken for plain text.
    json noType = eventWithText(u"hi"_s);
    noType["content"].erase("content_type");
    EXPECT_FALSE(canPreview(noType));
    json noContent = eventWithText(u"hi"_s);
    noContent["content"] = "text";
    EXPECT_FALSE(canPreview(noContent));
}

TEST(NotificationPreviewTest, MetadataOnlyBadBodiesAndBadIds) {
    const TextMap plain = notificationPreview(eventWithText(u"hi"_s));
    // The whole map is compared, so a key added to the result fails here too.
    EXPECT_EQ(plain, (TextMap{{u"event_id"_s, u"m1"_s},
                              {u"sender_id"_s, u"ada"_s},
                              {u"preview"_s, u"hi"_s},
                              {u"preview_kind"_s, u"plain"_s}}));

    json metadataOnly = eventWithText(u"hi"_s);
    metadataOnly["metadata_only"] = true;
    // The flag wins over a body that could be previewed: both preview and preview_kind are left
    // out.
    EXPECT_EQ(notificationPreview(metadataOnly), (TextMap{{u"event_id"_s, u"m1"_s}, {u"sender_id"_s, u"ada"_s}}));

    // Overlong, truncated and surrogate UTF-8, and a body that is not Base64.
    for (const QByteArray& bad : {QByteArray("\xC0\xAF"), QByteArray("ab\xE2\x82"), QByteArray("\xED\xA0\x80")}) {
        // The decoding has to be strict. C0 AF is a two-byte form of "/", E2 82 lacks its third
        // byte and ED A0 80 encodes the surrogate U+D800; a lenient decoder would show replacement
        // characters instead.
        EXPECT_FALSE(previewOf(eventWithBytes(bad)).has_value()) << bad.toHex().toStdString();
    }
    json notBase64 = eventWithText(u"hi"_s);
    notBase64["content"]["body"] = "***";
    // The two entries are the event and sender ids: a bad body costs the preview but does not
    // throw.
    EXPECT_EQ(notificationPreview(notBase64).size(), 2);

    json numericId = eventWithText(u"hi"_s);
    // Unlike a bad body, a wrong type here throws, so callers of both functions must be ready for
    // a TypeError.
    numericId["id"] = 7;
    EXPECT_THROW(notificationPreview(numericId), TypeError);
    json textlessType = eventWithText(u"hi"_s);
    textlessType["content"]["content_type"] = 3;
    EXPECT_THROW(canPreview(textlessType), TypeError);
}

}  // namespace
}  // namespace tarvo
