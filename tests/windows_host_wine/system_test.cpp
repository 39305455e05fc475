// The pure logic against the system it stands in for: the system's own strict UTF-8
// conversion, and the theme value in the user's registry.

#include <windows.h>

#include <gtest/gtest.h>

#include "windows_host/arguments/wide_to_utf8.h"
#include "windows_host/window/title_bar_theme_windows.h"

namespace tarvo::windows_host::test {
namespace {

// The first call gives the size and the second fills the buffer. WC_ERR_INVALID_CHARS makes an
// unpaired surrogate fail rather than become U+FFFD, which matches the empty result expected of
// wideToUtf8.
std::string systemUtf8(const std::u16string& text) {
    // wchar_t has 16 bits on Windows, so the units carry over one to one.
    std::wstring wide(text.begin(), text.end());
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    // Empty input also ends here, as the call refuses a length of 0.
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                            nullptr, nullptr) == 0) {
        return {};
    }
    return out;
}

TEST(SystemConversion, WideToUtf8AgreesWithTheSystem) {
    const std::u16string texts[] = {
        u"",
        u"tarvo-halden://action/bot?id=1",
        u"\u00e9\u0939\u20ac\uffff",
        u"\U0001F600\U0010FFFF",
        std::u16string(u"a") + char16_t(0xD800),
        std::u16string(1, char16_t(0xDC00)) + u"b",
        std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
    };
    for (const std::u16string& text : texts) {
        EXPECT_EQ(wideToUtf8(text.c_str()), systemUtf8(text))
            << testing::PrintToString(std::wstring(text.begin(), text.end()));
    }
}

// Changes the real setting of the current user, so the value read at the start is put back after
// each test, or the value is removed if none was read.
class ThemeRegistry : public testing::Test {
protected:
    static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    static constexpr wchar_t kValue[] = L"AppsUseLightTheme";

    void SetUp() override { m_saved = readAppsUseLightTheme(); }
    void TearDown() override {
        if (m_saved) {
            set(*m_saved);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
        }
    }
    // Void because ASSERT_EQ returns without a value on failure.
    static void set(DWORD value) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &value, sizeof(value)), ERROR_SUCCESS);
    }

    std::optional<std::uint32_t> m_saved;
};

TEST_F(ThemeRegistry, ReadsTheUsersValueOrNothing) {
    set(0);
    EXPECT_EQ(readAppsUseLightTheme(), std::optional<std::uint32_t>(0));
    set(1);
    EXPECT_EQ(readAppsUseLightTheme(), std::optional<std::uint32_t>(1));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
    EXPECT_EQ(readAppsUseLightTheme(), std::nullopt);

    // A value of another type is not a theme setting.
    const wchar_t text[] = L"0";
    // The size counts the closing NUL: two wide characters, 4 bytes, the same as a REG_DWORD. The
    // reader must therefore go by the type, not by the size.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_SZ, text, sizeof(text)), ERROR_SUCCESS);
    EXPECT_EQ(readAppsUseLightTheme(), std::nullopt);
}

}  // namespace
}  // namespace tarvo::windows_host::test
