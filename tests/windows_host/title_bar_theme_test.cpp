#include "windows_host/window/title_bar_theme.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::windows_host {
namespace {

struct ThemeCase {
    std::optional<std::uint32_t> appsUseLightTheme;
    std::vector<bool> expectedDarkModeCalls;
};

TEST(TitleBarTheme, FollowsTheUsersAppTheme) {
    const ThemeCase cases[] = {
        {0u, {true}},                                // apps use the dark theme
        {1u, {false}},                               // light theme
        {2u, {false}},                               // any other value counts as light
        {0xFFFFFFFFu, {false}}, {std::nullopt, {}},  // value or key missing: the title bar is left alone
    };
    for (const ThemeCase& c : cases) {
        int reads = 0;
        std::vector<bool> calls;
        applyTitleBarTheme(
            [&] {
                ++reads;
                return c.appsUseLightTheme;
            },
            [&](bool dark) { calls.push_back(dark); });
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(calls, c.expectedDarkModeCalls) << "value " << c.appsUseLightTheme.value_or(12345);
    }
}

}  // namespace
}  // namespace tarvo::windows_host
