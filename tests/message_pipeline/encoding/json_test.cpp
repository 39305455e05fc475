/*
 * Checks the JSON helpers: writing compact text, strict parsing from bytes and from QString, and
 * typed access to object members. Writing is compared with the JSON library's own output, and
 * parsing must refuse malformed text with FormatError instead of stopping early or repairing it.
 * The accessor tests parse small texts first, so they also depend on how the parser classifies
 * numbers.
 */
#include "message_pipeline/encoding/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "message_pipeline/errors.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

TEST(Json, DumpIsCompactKeepsKeyOrderAndRawUtf8) {
    ordered_json json = ordered_json::object();
    // The keys go in as z, a, m, which is not alphabetical, so a sorting writer would fail the
    // comparison.
    json["z"] = 1;
    json["a"] = toStd(u"\u00E4/\u0001\"\U0001F600"_s);
    json["m"] = ordered_json::array({true, nullptr, 2.5});
    EXPECT_EQ(dumpJson(json), "{\"z\":1,\"a\":\"\xC3\xA4/\\u0001\\\"\xF0\x9F\x98\x80\",\"m\":[true,null,2.5]}");
    EXPECT_EQ(jsonText(parseJson(jsonBytes(json))), jsonText(json));
}

// dumpJson writes most values itself; its text must stay the library's
// compact form byte for byte, as stored documents and seals compare it.
TEST(Json, DumpMatchesTheLibrarysCompactForm) {
    using namespace std::string_literals;
    const ordered_json nested = {{"k\"ey", {1, -2, 3.25, nullptr}}, {"\u00E4", {{"x", false}}}};
    struct Case {
        const char* name;
        ordered_json value;
    };
    const Case cases[] = {
        {"plain string", "abc XYZ 0-9 ~!@#$%^&*()_+{}[]:;'<>,.?/"},
        {"empty string", ""},
        {"quote and backslash", "a\"b\\c"},
        {"short escapes", "\b\f\n\r\t"},
        {"other control characters", "\x01\x1f"s + '\0' + "x"},
        {"DEL stays raw", "a\x7f"},
        {"raw UTF-8", "\xC3\xA4 \xF0\x9F\x98\x80"},
        {"integers", {0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
        {"unsigned beyond 63 bits", std::numeric_limits<std::uint64_t>::max()},
        {"floats", {0.1, -2.5e-300, 1e300, 2.0, -0.0}},
        {"literals", {true, false, nullptr}},
        {"empty containers", {{"a", ordered_json::array()}, {"o", ordered_json::object()}}},
        {"keys needing escapes", {{"a\nb", 1}, {"\xC3\xA4", 2}, {"", 3}}},
        {"nested, key order kept", nested},
    };
    for (const Case& c : cases) {
        // An indent of -1 selects the compact form, false keeps non-ASCII characters raw, and the
        // strict handler throws on invalid UTF-8 instead of replacing it.
        EXPECT_EQ(dumpJson(c.value), c.value.dump(-1, ' ', false, ordered_json::error_handler_t::strict)) << c.name;
    }
}

TEST(Json, DumpRefusesInvalidUtf8) {
    // The bad bytes sit in a top-level string, in a nested array and in a key, since each of these
    // places has to be checked when writing.
    for (const ordered_json& json : {ordered_json(std::string("\xC3")), ordered_json({{"a", {"ok", "\xFF"}}}),
                                     ordered_json({{std::string("\xC3"), 1}})}) {
        EXPECT_THROW(dumpJson(json), FormatError) << json.size();
    }
}

TEST(Json, ParseRefusesMalformedInput) {
    for (const QByteArray& bytes : {QByteArray(), QByteArray("{"), QByteArray("{\"a\":1} x"), QByteArray("\"\xC3\""),
                                    QByteArray("\"\\ud800\""), QByteArray("{'a':1}")}) {
        EXPECT_THROW(parseJson(bytes), FormatError) << bytes.toStdString();
    }
    // The QString overload must give the same text back for a non-ASCII character.
    EXPECT_EQ(requireString(parseJson(u"{\"k\":\"\u00E4\"}"_s), "k"), u"\u00E4"_s);
}

// The whole input is one JSON text: a NUL byte does not end it early.
TEST(Json, ParseReadsPastNulBytes) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        std::string_view bytes;
        std::optional<std::string_view> string;  // the value of "k" when valid
    };
    const Case cases[] = {
        {"NUL then garbage", "1\0\xFF"sv, std::nullopt},
        {"NUL in the middle", "{\"k\":\"a\"}\0{}"sv, std::nullopt},
        {"NUL at the end", "{\"k\":\"a\"}\0"sv, std::nullopt},
        {"NUL at the start", "\0{\"k\":\"a\"}"sv, std::nullopt},
        {"raw NUL inside a string", "{\"k\":\"a\0b\"}"sv, std::nullopt},
        {"invalid UTF-8 after NUL", "{\"k\":\"a\"}\0\"\xC3\""sv, std::nullopt},
        {"escaped U+0000 stays valid", R"({"k":"a\u0000b"})"sv, "a\0b"sv},
    };
    for (const Case& c : cases) {
        // The explicit size carries the NUL bytes over; building from a plain C string would cut
        // the input at the first one.
        const QByteArray bytes(c.bytes.data(), qsizetype(c.bytes.size()));
        if (!c.string) {
            EXPECT_THROW(parseJson(bytes), FormatError) << c.name;
            // NUL survives the conversion to QString, while an invalid byte becomes U+FFFD. The
            // text overload therefore sees a slightly different input and must still refuse it.
            EXPECT_THROW(parseJson(QString::fromUtf8(bytes)), FormatError) << c.name;
            continue;
        }
        const ordered_json json = parseJson(bytes);
        EXPECT_EQ(json.at("k").get<std::string>(), std::string(*c.string)) << c.name;
        EXPECT_EQ(jsonBytes(json), bytes) << c.name;
    }
}

TEST(Json, IntegerReadsAreStrict) {
    struct Case {
        const char* value;
        bool valid;
        qint64 expected;
    };
    // The accepted range is that of qint64. 9223372036854775808 is one above its maximum; the
    // library still holds it as an unsigned integer, so the type alone does not rule it out. 2.0
    // and 1e2 have whole values but are parsed as floating point, and are refused for that.
    const Case cases[] = {
        {"2", true, 2},
        {"-3", true, -3},
        {"0", true, 0},
        {"9223372036854775807", true, 9223372036854775807LL},
        {"-9223372036854775808", true, std::numeric_limits<qint64>::min()},
        {"9223372036854775808", false, 0},
        {"2.0", false, 0},
        {"1e2", false, 0},
        {"\"2\"", false, 0},
        {"true", false, 0},
        {"null", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Each value is placed into a small object, giving for example {"n":2.0}, because
        // requireInt reads a named member.
        const auto json = parseJson(QByteArray("{\"n\":") + c.value + "}");
        if (c.valid) {
            EXPECT_TRUE(isJsonInteger(json.at("n")));
            EXPECT_EQ(requireInt(json, "n"), c.expected);
        } else {
            EXPECT_THROW(requireInt(json, "n"), FormatError);
        }
    }
    EXPECT_FALSE(isJsonInteger(parseJson(QByteArray("2.0"))));
}

TEST(Json, AccessorsCheckPresenceAndType) {
    const auto json = parseJson(QByteArray(R"({"s":"x","n":null,"b":true,"o":{},"a":[],"f":1.5})"));
    EXPECT_EQ(requireString(json, "s"), u"x"_s);
    // The optional accessors treat null and a missing member alike. A member of another type is
    // still an error, as the checks on "b" and "s" below show.
    EXPECT_EQ(optionalString(json, "n"), std::nullopt);
    EXPECT_EQ(optionalString(json, "missing"), std::nullopt);
    EXPECT_EQ(optionalInt(json, "n"), std::nullopt);
    EXPECT_EQ(requireBool(json, "b"), true);
    EXPECT_EQ(requireNumber(json, "f"), 1.5);
    EXPECT_TRUE(requireObject(json, "o").is_object());
    EXPECT_TRUE(requireArray(json, "a").is_array());

    EXPECT_THROW(requireString(json, "missing"), FormatError);
    EXPECT_THROW(requireString(json, "n"), FormatError);
    EXPECT_THROW(requireString(json, "b"), FormatError);
    EXPECT_THROW(optionalString(json, "b"), FormatError);
    EXPECT_THROW(optionalBool(json, "s"), FormatError);
    EXPECT_THROW(requireObject(json, "a"), FormatError);
    EXPECT_THROW(requireArray(json, "o"), FormatError);
    // Asking for a member of something that is not an object must give FormatError too, not an
    // exception of the JSON library.
    EXPECT_THROW(requireString(parseJson(QByteArray("[]")), "s"), FormatError);
    // That this call throws is already asserted above; the try block is here to compare the
    // message, which must name the field.
    try {
        requireString(json, "missing");
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), u"Missing JSON field \"missing\""_s);
    }
}

}  // namespace
}  // namespace tarvo
