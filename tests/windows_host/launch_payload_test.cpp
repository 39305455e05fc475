/*
 * Checks the payload that carries launch arguments as one byte string, each argument in UTF-8 and
 * closed by a NUL. What encodeLaunch writes, decodeLaunch must give back unchanged; a missing last
 * NUL or invalid UTF-8 must throw LaunchPayloadError.
 */
#include "windows_host/arguments/launch_payload.h"

#include <gtest/gtest.h>

namespace tarvo::windows_host {
namespace {

TEST(LaunchPayload, EachArgumentIsFollowedByOneNul) {
    EXPECT_EQ(encodeLaunch({}), "");
    EXPECT_EQ(encodeLaunch({"a", ""}), std::string("a\0\0", 3));
    // The length is given because the string would otherwise end at the first NUL: 1 NUL for the
    // empty argument, 16 characters and 1 closing NUL make 18.
    EXPECT_EQ(encodeLaunch({"", "tarvo-halden://x"}), std::string("\0tarvo-halden://x\0", 18));
}

TEST(LaunchPayload, RoundTripKeepsEmptyArgumentsAndTheirPlaces) {
    const std::vector<std::vector<std::string>> launches = {
        {},
        {""},
        {"", ""},
        {"tarvo-halden://action/contact?id=1", "", "\xd0\xbf\xd1\x80\xd0\xb8", "\xf0\x9f\x98\x80 x"},
    };
    for (const auto& arguments : launches) EXPECT_EQ(decodeLaunch(encodeLaunch(arguments)), arguments);
}

TEST(LaunchPayload, RejectsMalformedPayloads) {
    const std::string malformed[] = {
        std::string("a"),                      // last argument not terminated
        std::string("a\0b", 3),                //
        std::string("\xff\0", 2),              // not UTF-8
        std::string("\xc0\x80\0", 3),          // overlong NUL
        std::string("\xed\xa0\x80\0", 4),      // encoded surrogate
        std::string("\xe2\x82\0", 3),          // truncated sequence
        std::string("\xf4\x90\x80\x80\0", 5),  // above U+10FFFF
    };
    for (const std::string& payload : malformed) {
        EXPECT_THROW(decodeLaunch(payload), LaunchPayloadError) << testing::PrintToString(payload);
    }
}

}  // namespace
}  // namespace tarvo::windows_host
