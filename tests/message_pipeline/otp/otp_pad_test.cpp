/*
 * Checks how a pad file is parsed, refused, written back and addressed. Most tests start from a
 * valid pad built by the support helpers, change one thing, and compare either a property of the
 * parsed pad or the error text that errorOf makes of the exception. The pad's fingerprint serves
 * as the proof that two spellings hold the same material. A row is 4132 bytes, and the material
 * holds all rows of direction 0 followed by all rows of direction 1.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <functional>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/pipeline/message_types.h"
#include "tests/support/error_text.h"
#include "tests/support/otp_pad_files.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::errorOf;
using test::padFile;
using test::padObject;

// Reports how parsing a pad object fails. The overload below takes raw text, for input that no
// JSON object could express.
QString parseError(const ordered_json& object) {
    return errorOf([&] { OtpPad::parse(test::padFileOf(object)); });
}

QString parseError(const QByteArray& text) {
    return errorOf([&] { OtpPad::parse(SecretBytes(QByteArray(text))); });
}

TEST(OtpPadTest, ParsesAPadFile) {
    // One row is the smallest pad accepted; the refusal table below has the case of 0.
    const OtpPad pad = OtpPad::parse(padFile({.rows = 1}));
    EXPECT_EQ(pad.id(), QString::fromLatin1(test::kPadId));
    EXPECT_EQ(pad.rows(), 1);
    EXPECT_EQ(pad.users(), QStringList({QStringLiteral("alice"), QStringLiteral("bob")}));
    EXPECT_EQ(pad.server(), QString::fromLatin1(test::kPadServer));
    // SHA-256 of the material, computed with Python's hashlib.
    EXPECT_EQ(pad.fingerprint(), QStringLiteral("43d4508e5d4c0a87e17ef9bcf3da61de355669dd495083e23cbdee4cf3e76b6d"));
}

TEST(OtpPadTest, RowsAddressTheMaterialByDirection) {
    // Row numbers start at 1, and a row begins at (direction * rows + row - 1) * 4132. With three
    // rows, direction 1 row 3 begins at (3 + 2) * 4132 = 20660.
    const QByteArray material = test::padMaterial(3, 3);
    const OtpPad pad = OtpPad::parse(padFile({.rows = 3}));
    EXPECT_EQ(pad.row(0, 1), material.mid(0, 4132));
    EXPECT_EQ(pad.row(0, 3), material.mid(2 * 4132, 4132));
    EXPECT_EQ(pad.row(1, 1), material.mid(3 * 4132, 4132));
    EXPECT_EQ(pad.row(1, 3), material.mid(5 * 4132, 4132));
    // Covers both ends of each range: row 0, one past the last row, a negative row, and directions
    // on either side of 0 and 1. The first pair spells out its type, which the braced ones after
    // it take on.
    for (const auto& [direction, row] : {std::pair{0, 0ll}, {0, 4ll}, {1, -1ll}, {2, 1ll}, {-1, 1ll}}) {
        EXPECT_EQ(errorOf([&] { pad.row(direction, row); }), QStringLiteral("StateError: Invalid row"))
            << direction << " " << row;
    }
}

TEST(OtpPadTest, FileTextIsTheCompactPadFile) {
    // Pretty-printed input: the vault keeps the compact form in the file's key order.
    ordered_json object = padObject();
    // Erasing and adding the key again moves it to the end, since ordered_json keeps insertion
    // order. The comparison below therefore fails if fileText() writes the keys in a fixed order
    // of its own.
    object.erase("format");
    object["format"] = "tarvo-otp-v1";
    // dump(2) indents the input, while the dump() compared with below has no blanks.
    const OtpPad pad = OtpPad::parse(SecretBytes(QByteArray::fromStdString(object.dump(2))));
    const SecretBytes text = pad.fileText();
    EXPECT_EQ(text.view(), QByteArray::fromStdString(object.dump()));
    // The kept text must itself be a valid pad file with the same material.
    EXPECT_EQ(OtpPad::parse(pad.fileText()).fingerprint(), pad.fingerprint());
}

TEST(OtpPadTest, UnusualButValidSpellingsParseAlike) {
    // The reference that every spelling below has to reproduce.
    const QString fingerprint = OtpPad::parse(padFile()).fingerprint();
    const std::string plain = padObject().dump();
    struct Case {
        const char* name;
        std::string text;
    };
    std::string escapedKey = plain;
    escapedKey.replace(escapedKey.find("\"material\""), 10, "\"m\\u0061terial\"");
    std::string escapedMaterial = plain;
    // The search starts at the key, so slashes that come before it are passed over.
    const size_t slash = escapedMaterial.find('/', escapedMaterial.find("\"material\""));
    // Without a slash the replace below would throw, and the case would test nothing.
    ASSERT_NE(slash, std::string::npos);
    // JSON allows a slash to be written with a backslash before it; the Base64 text is unchanged
    // after decoding.
    escapedMaterial.replace(slash, 1, "\\/");
    const Case cases[] = {
        {"indented", padObject().dump(4)},
        {"escaped key", escapedKey},
        {"escaped material", escapedMaterial},
        {"blanks around", " \n\t" + plain + "\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OtpPad::parse(SecretBytes(QByteArray::fromStdString(c.text))).fingerprint(), fingerprint) << c.name;
    }
}

TEST(OtpPadTest, RefusesBadPadFiles) {
    // Each case makes one change to a valid pad object and names the start of the expected error,
    // so type errors can match without their full wording.
    struct Case {
        const char* name;
        std::function<void(ordered_json&)> change;
        const char* error;  // prefix of errorOf()
    };
    const Case cases[] = {
        {"eighth key", [](ordered_json& o) { o["label"] = "x"; }, "FormatError: Invalid pad"},
        {"missing format", [](ordered_json& o) { o.erase("format"); }, "FormatError: Invalid pad"},
        {"other format", [](ordered_json& o) { o["format"] = "tarvo-otp-v2"; }, "FormatError: Invalid pad"},
        {"upper-case pad id", [](ordered_json& o) { o["pad_id"] = "0123456789ABCDEF0123456789abcdef"; },
         "FormatError: Invalid pad"},
        {"rows 0", [](ordered_json& o) { o["rows"] = 0; }, "FormatError: Invalid pad"},
        {"rows 4097", [](ordered_json& o) { o["rows"] = 4097; }, "FormatError: Invalid pad"},
        {"rows 2.0", [](ordered_json& o) { o["rows"] = 2.0; }, "FormatError: Invalid pad"},
        {"rows as text", [](ordered_json& o) { o["rows"] = "2"; }, "FormatError: Invalid pad"},
        {"row_bytes 4128", [](ordered_json& o) { o["row_bytes"] = 4128; }, "FormatError: Invalid pad"},
        {"equal users",
         [](ordered_json& o) {
             // The two ids must be in strictly ascending order, so equal ones are refused as well.
             o["users"] = {"alice", "alice"};
         },
         "FormatError: Invalid pad"},
        {"users descending",
         [](ordered_json& o) {
             o["users"] = {"bob", "alice"};
         },
         "FormatError: Invalid pad"},
        {"upper case sorts first",
         [](ordered_json& o) {
             // Order goes by character code: B is 0x42 and a is 0x61, so Bob belongs before alice.
             o["users"] = {"alice", "Bob"};
         },
         "FormatError: Invalid pad"},
        {"three users",
         [](ordered_json& o) {
             // These are in ascending order, so it is the count that is refused.
             o["users"] = {"alice", "bob", "carol"};
         },
         "FormatError: Invalid pad"},
        {"bad user id",
         [](ordered_json& o) {
             // The underscore sorts before b, so the order is right and the id itself is what
             // fails.
             o["users"] = {"_alice", "bob"};
         },
         "FormatError: Invalid pad"},
        {"port 443 written out", [](ordered_json& o) { o["server"] = "https://chat.example.org:443"; },
         "FormatError: Invalid pad"},
        {"trailing slash", [](ordered_json& o) { o["server"] = "https://chat.example.org/"; },
         "FormatError: Invalid pad"},
        {"upper-case host", [](ordered_json& o) { o["server"] = "https://Chat.example.org"; },
         "FormatError: Invalid pad"},
        {"http", [](ordered_json& o) { o["server"] = "http://chat.example.org"; }, "FormatError: Invalid pad"},
        {"user info", [](ordered_json& o) { o["server"] = "https://me@chat.example.org"; }, "FormatError: Invalid pad"},
        {"path", [](ordered_json& o) { o["server"] = "https://chat.example.org/api"; }, "FormatError: Invalid pad"},
        {"users not a list", [](ordered_json& o) { o["users"] = "alice"; }, "TypeError"},
        {"user not a text",
         [](ordered_json& o) {
             // A wrong type inside the list is a TypeError, unlike a badly formed id, which is an
             // invalid pad.
             o["users"] = {"alice", 2};
         },
         "TypeError"},
        {"server missing", [](ordered_json& o) { o.erase("server"); }, "TypeError"},
        {"pad id a number", [](ordered_json& o) { o["pad_id"] = 7; }, "TypeError"},
        // The entries read first fail first: a type error beats "Invalid pad".
        {"bad rows and no server",
         [](ordered_json& o) {
             // rows 0 alone gives "Invalid pad", as a case above shows, so the TypeError here
             // comes from the missing server.
             o["rows"] = 0;
             o.erase("server");
         },
         "TypeError"},
        {"malformed server URL", [](ordered_json& o) { o["server"] = "https://chat example.org"; },
         "FormatError: Invalid URL"},
        {"material a number", [](ordered_json& o) { o["material"] = 5; }, "TypeError"},
        {"material not Base64", [](ordered_json& o) { o["material"] = "not base64!"; }, "FormatError: Invalid Base64"},
        {"material one byte short",
         [](ordered_json& o) {
             // Two directions of two rows need 2 * 2 * 4132 = 16528 bytes. One less is 16527,
             // still valid Base64, so decoding succeeds and the size check is what refuses it.
             o["material"] = toStd(QString::fromLatin1(test::padMaterial(2, 3).chopped(1).toBase64()));
         },
         "FormatError: Invalid pad size"},
        {"material for other rows", [](ordered_json& o) { o["rows"] = 1; }, "FormatError: Invalid pad size"},
    };
    for (const Case& c : cases) {
        // A new object for each case, so changes do not add up.
        ordered_json object = padObject();
        c.change(object);
        // The streamed text is evaluated on failure, so parsing normally runs once per case.
        EXPECT_TRUE(parseError(object).startsWith(QString::fromLatin1(c.error)))
            << c.name << ": " << parseError(object).toStdString();
    }
}

TEST(OtpPadTest, AnotherPortIsPartOfTheOrigin) {
    // A port other than 443 is accepted and kept, while 443 written out is refused above because
    // https implies it.
    const OtpPad pad = OtpPad::parse(padFile({.server = QStringLiteral("https://chat.example.org:8443")}));
    EXPECT_EQ(pad.server(), QStringLiteral("https://chat.example.org:8443"));
}

TEST(OtpPadTest, RefusesTextsThatAreNoPadObject) {
    // Three different failures: text that ends too early, valid JSON that is not an object, and
    // the byte 0xff, which cannot occur in UTF-8 and counts as invalid JSON.
    EXPECT_EQ(parseError(QByteArray("{\"format\":")), QStringLiteral("FormatError: Invalid JSON"));
    EXPECT_EQ(parseError(QByteArray("[1,2]")), QStringLiteral("TypeError: Expected a JSON object"));
    EXPECT_EQ(parseError(QByteArray("{\"material\":\"\xff\"}")), QStringLiteral("FormatError: Invalid JSON"));
}

TEST(OtpPadTest, SizeLimitCountsUtf16UnitsBeforeDecoding) {
    // Not JSON at all: only the size check can tell these apart.
    QByteArray tooLong(OtpPad::kMaxFileLength + 1, 'x');
    // One unit over the limit is refused for its size. If parsing came first, the error would be
    // "Invalid JSON".
    EXPECT_EQ(parseError(tooLong), QStringLiteral("FormatError: Pad too large"));
    // More bytes than the limit but fewer UTF-16 units ("é" is two bytes, one unit).
    QByteArray wide(OtpPad::kMaxFileLength - 2, 'x');
    // The limit minus 2, plus two characters of two bytes each, makes limit + 2 bytes but exactly
    // the limit in UTF-16 units. The text passes the size check and fails as JSON, which also
    // shows that the limit itself is allowed.
    wide.append("\xc3\xa9\xc3\xa9");
    EXPECT_EQ(parseError(wide), QStringLiteral("FormatError: Invalid JSON"));
}

TEST(OtpPadTest, DirectionIsTheSendersIndex) {
    const OtpPad pad = OtpPad::parse(padFile());
    const QString chat = QString::fromLatin1(test::kPadChat);
    struct Case {
        QString chat, sender, recipient;
        // Either the direction as text or the error, so one table holds both outcomes.
        QString expected;
    };
    // The pad's users are alice and bob in that order, so alice sends in direction 0 and bob in 1.
    // Sender and recipient must be the two different users, and the chat id must not be empty or
    // in upper case.
    const Case cases[] = {
        {chat, u"alice"_s, u"bob"_s, u"0"_s},
        {chat, u"bob"_s, u"alice"_s, u"1"_s},
        {chat, u"carol"_s, u"bob"_s, u"StateError: Pad participants mismatch"_s},
        {chat, u"alice"_s, u"alice"_s, u"StateError: Pad participants mismatch"_s},
        {chat, u"alice"_s, u"carol"_s, u"StateError: Pad participants mismatch"_s},
        {QString(), u"alice"_s, u"bob"_s, u"StateError: Pad participants mismatch"_s},
        {chat.toUpper(), u"alice"_s, u"bob"_s, u"StateError: Pad participants mismatch"_s},
    };
    for (const Case& c : cases) {
        QString result;
        const QString error = errorOf([&] {
            result =
                QString::number(pad.direction({c.chat, c.sender, c.recipient, u"ffeeddccbbaa99887766554433221100"_s}));
        });
        // errorOf returns "ok" when nothing was thrown, and result holds the direction in that
        // case alone.
        EXPECT_EQ(error == u"ok"_s ? result : error, c.expected) << c.sender.toStdString() << c.recipient.toStdString();
    }
}

}  // namespace
}  // namespace tarvo
