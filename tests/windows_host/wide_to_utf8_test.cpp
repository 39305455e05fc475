/*
 * Checks the conversion of NUL-terminated UTF-16 text to UTF-8, for single texts and for a whole
 * command line. Conversion is all or nothing: one unpaired surrogate in the part that is read
 * gives an empty string, not a partial or patched one. At most kMaxConvertedUnits units are read.
 * argumentsAfterProgram drops the first entry and turns a failed conversion into an empty
 * argument, so that later ones keep their positions.
 */
#include "windows_host/arguments/wide_to_utf8.h"

#include <gtest/gtest.h>

namespace tarvo::windows_host {
namespace {

struct ConversionCase {
    // Also becomes the test's name suffix below, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::u16string input;
    std::string expected;
};

// The test's own name says which case it is; the bytes are no help in a listing.
void PrintTo(const ConversionCase& c, std::ostream* out) {
    *out << c.name;
}

class WideToUtf8Test : public testing::TestWithParam<ConversionCase> {};

TEST_P(WideToUtf8Test, ConvertsOrGivesEmptyText) {
    EXPECT_EQ(wideToUtf8(GetParam().input.c_str()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WideToUtf8Test,
    testing::Values(ConversionCase{"empty", u"", ""},
                    ConversionCase{"ascii", u"tarvo-halden://chat?id=7", "tarvo-halden://chat?id=7"},
                    ConversionCase{"two_bytes", u"caf\u00e9", "caf\xc3\xa9"},
                    ConversionCase{"three_bytes", u"\u20ac\u0939", "\xe2\x82\xac\xe0\xa4\xb9"},
                    ConversionCase{"surrogate_pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
                    ConversionCase{"last_bmp_and_first_astral", u"\uffff\U00010000", "\xef\xbf\xbf\xf0\x90\x80\x80"},
                    ConversionCase{"lone_high_at_end", std::u16string(u"link") + char16_t(0xD800), ""},
                    ConversionCase{"lone_high_before_text", std::u16string(1, char16_t(0xDBFF)) + u"x", ""},
                    ConversionCase{"lone_low", std::u16string(u"a") + char16_t(0xDC00) + u"b", ""},
                    ConversionCase{"reversed_pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, ""},
                    // A terminated text ends at its first NUL.
                    ConversionCase{"stops_at_terminator", std::u16string(u"ab\0cd", 5), "ab"}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

TEST(WideToUtf8, NoTextGivesEmptyText) {
    EXPECT_EQ(wideToUtf8(nullptr), "");
}

TEST(WideToUtf8, LongTextIsCutAtTheLimit) {
    const std::u16string longText(kMaxConvertedUnits + 100, u'a');
    EXPECT_EQ(wideToUtf8(longText.c_str()), std::string(kMaxConvertedUnits, 'a'));

    // A pair that ends exactly at the limit is kept whole...
    const std::u16string pairAtLimit = std::u16string(kMaxConvertedUnits - 2, u'a') + u"\U0001F600";
    // The limit counts UTF-16 units: kMaxConvertedUnits - 2 letters plus the 2 units of the pair.
    // The result is 2 bytes longer than the limit, since the pair takes 4 bytes in UTF-8.
    EXPECT_EQ(wideToUtf8(pairAtLimit.c_str()), std::string(kMaxConvertedUnits - 2, 'a') + "\xf0\x9f\x98\x80");

    // ...one that the limit splits leaves an unpaired surrogate, so the whole text fails.
    const std::u16string pairAcrossLimit = std::u16string(kMaxConvertedUnits - 1, u'a') + u"\U0001F600";
    EXPECT_EQ(wideToUtf8(pairAcrossLimit.c_str()), "");
}

TEST(ArgumentsAfterProgram, DropsTheProgramNameAndKeepsFailedArgumentsInPlace) {
    const std::vector<std::u16string> commandLine = {u"C:\\Program Files\\Tarvo Halden\\tarvo_desktop.exe",
                                                     u"tarvo-halden://open", std::u16string(u"bad") + char16_t(0xD800),
                                                     u"\u043f\u0440\u0438\u0432\u0435\u0442", u""};
    // The two empty results differ in origin: the second entry is the failed argument, the last
    // was empty from the start.
    EXPECT_EQ(
        argumentsAfterProgram(commandLine),
        (std::vector<std::string>{"tarvo-halden://open", "", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", ""}));
}

TEST(ArgumentsAfterProgram, OnlyTheProgramOrNothingGivesNoArguments) {
    EXPECT_TRUE(argumentsAfterProgram(std::vector<std::u16string>{u"tarvo_desktop.exe"}).empty());
    EXPECT_TRUE(argumentsAfterProgram({}).empty());
}

}  // namespace
}  // namespace tarvo::windows_host
