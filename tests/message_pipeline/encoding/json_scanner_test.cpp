/*
 * Holds the JSON scanner to the same verdicts as the JSON parser, then checks its stepwise use.
 * One table of texts runs through both, each compared with the expected verdict, so a disagreement
 * shows which side moved. The other tests cover very deep nesting and the walk through containers,
 * where the caller alternates between asking for the next member or item and consuming its value.
 */
#include "message_pipeline/encoding/json_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

using nlohmann::ordered_json;

namespace tarvo {
namespace {

// Checks the whole text as one value, the way a stored document is checked.
bool scannerAccepts(std::string_view text) {
    // Both steps are needed: skipValue consumes the first value, and finish refuses whatever
    // follows it. For "1 2" the first value is fine and finish has to object.
    try {
        JsonScanner scanner(text);
        scanner.skipValue();
        scanner.finish();
        return true;
    } catch (const FormatError&) {
        return false;
    }
}

// A FormatError counts as a refusal; another kind of exception would escape and fail the test
// rather than pass as "not accepted".
bool parserAccepts(std::string_view text) {
    try {
        // The size is passed explicitly so that NUL bytes within the text reach the parser instead
        // of ending it.
        parseJson(QByteArray(text.data(), qsizetype(text.size())));
        return true;
    } catch (const FormatError&) {
        return false;
    }
}

// The scanner vouches for texts that the parser later reads without failing,
// so both must draw the line at the same place.
TEST(JsonScanner, AcceptsExactlyWhatTheParserAccepts) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        std::string_view text;
        bool valid;
    };
    // The sv suffix keeps embedded NUL bytes in the length: "{}\0"sv has three bytes, while a
    // plain C string would stop after two and look valid. At the number limits, 1e-999 underflows
    // and is accepted, 1.7976931348623158e308 still rounds to the largest double, and ...159e308
    // would round to infinity.
    const Case cases[] = {
        {"nested values", R"( {"a":[1,-0,2.5e-3,1E+2,true,false,null,{},[]],"b":{"c":""}} )"sv, true},
        {"escapes", R"(["\"\\\/\b\f\n\r\t\u00e4\u0000"])"sv, true},
        {"surrogate pair", R"("\ud83d\ude00")"sv, true},
        {"raw UTF-8", "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""sv, true},
        {"byte order mark", "\xEF\xBB\xBF{}"sv, true},
        {"numbers at the edges of a double", "[1e-999,123456789012345678901234567890,1.7976931348623158e308,0e99999]"sv,
         true},
        {"number too large for a double", "1.7976931348623159e308"sv, false},
        {"negative number too large", "[-0.1e310]"sv, false},
        {"empty", ""sv, false},
        {"white space only", " \n"sv, false},
        {"two values", "1 2"sv, false},
        {"trailing comma in array", "[1,]"sv, false},
        {"trailing comma in object", R"({"a":1,})"sv, false},
        {"member without value", R"({"a"})"sv, false},
        {"member without key", R"({:1})"sv, false},
        {"number as key", R"({1:2})"sv, false},
        {"single quotes", "{'a':1}"sv, false},
        {"leading zero", "01"sv, false},
        {"bare fraction", ".5"sv, false},
        {"dot without digits", "1."sv, false},
        {"plus sign", "+1"sv, false},
        {"exponent without digits", "1e"sv, false},
        {"cut literal", "tru"sv, false},
        {"unclosed array", "[1"sv, false},
        {"unclosed string", "\"abc"sv, false},
        {"mismatched brackets", "[1}"sv, false},
        {"lone high surrogate", R"("\ud800")"sv, false},
        {"high surrogate then letter", R"("\ud800a")"sv, false},
        {"lone low surrogate", R"("\udc00")"sv, false},
        {"two high surrogates", R"("\ud800\ud800")"sv, false},
        {"short unicode escape", R"("\u12")"sv, false},
        {"unknown escape", R"("\x41")"sv, false},
        {"raw control character", "\"a\tb\""sv, false},
        {"raw NUL in a string", "\"a\0b\""sv, false},
        {"NUL after the value", "{}\0"sv, false},
        {"NUL between values", "[1,\0 2]"sv, false},
        {"overlong two bytes", "\"\xC0\x80\""sv, false},
        {"overlong three bytes", "\"\xE0\x80\x80\""sv, false},
        {"encoded surrogate", "\"\xED\xA0\x80\""sv, false},
        {"above U+10FFFF", "\"\xF4\x90\x80\x80\""sv, false},
        {"truncated sequence", "\"\xE2\x82\""sv, false},
        {"stray continuation byte", "\"\x80\""sv, false},
        {"non-ASCII outside a string", "[1]\xC3\xA4"sv, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parserAccepts(c.text), c.valid) << c.name;
        EXPECT_EQ(scannerAccepts(c.text), c.valid) << c.name;
    }
}

TEST(JsonScanner, DeepNestingNeedsNoCallStack) {
    // One call per level would risk overflowing the stack at 200000 levels.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(scannerAccepts(deep));
    // Dropping the first bracket leaves one closing bracket too many, so the depth has to be
    // tracked exactly even at this size.
    EXPECT_FALSE(scannerAccepts(deep.substr(1)));
}

TEST(JsonScanner, StepsIntoContainersAndHandsOutValueTexts) {
    const std::string_view text = R"( { "k\u00e4y" : [ {"a": 1} , "x" ] , "n" : null } )";
    JsonScanner scanner(text);
    ASSERT_EQ(scanner.peek(), '{');
    scanner.enterObject();
    std::string key;
    ASSERT_TRUE(scanner.nextMember(key));
    EXPECT_EQ(key, "k\xC3\xA4y");
    ASSERT_EQ(scanner.peek(), '[');
    scanner.enterArray();
    ASSERT_TRUE(scanner.nextItem());
    // skipValue returns the source text of the value, including the space after the colon, rather
    // than a rewritten form.
    EXPECT_EQ(scanner.skipValue(), R"({"a": 1})");
    ASSERT_TRUE(scanner.nextItem());
    std::string value;
    scanner.readString(value);
    EXPECT_EQ(value, "x");
    // The false answer also consumes the closing bracket, so the next call can go straight on with
    // the enclosing object.
    EXPECT_FALSE(scanner.nextItem());
    ASSERT_TRUE(scanner.nextMember(key));
    EXPECT_EQ(key, "n");
    EXPECT_EQ(scanner.skipValue(), "null");
    EXPECT_FALSE(scanner.nextMember(key));
    scanner.finish();

    // A comma must separate members, and nothing may follow the value.
    JsonScanner missingComma(R"({"a":1 "b":2})");
    missingComma.enterObject();
    ASSERT_TRUE(missingComma.nextMember(key));
    missingComma.skipValue();
    // The missing comma is noticed when the next member is asked for; skipping the value 1 before
    // it succeeds.
    EXPECT_THROW(missingComma.nextMember(key), FormatError);
    JsonScanner trailing("[] x");
    trailing.skipValue();
    EXPECT_THROW(trailing.finish(), FormatError);
}

}  // namespace
}  // namespace tarvo
