/*
 * Supplies the theme rule with its two system ends: a registry read for the user's choice and a
 * DWM call that applies it to one window.
 */
#include "windows_host/window/title_bar_theme_windows.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <dwmapi.h>

#include "windows_host/window/title_bar_theme.h"

namespace tarvo::windows_host {
namespace {

constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightThemeValue[] = L"AppsUseLightTheme";
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kImmersiveDarkModeAttribute = 20;

}  // namespace

std::optional<std::uint32_t> readAppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    // The flag admits only a REG_DWORD, so a value of another type also ends as nullopt.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightThemeValue, RRF_RT_REG_DWORD,
                                        nullptr, &value, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value;
}

void applyTitleBarTheme(WindowHandle window) {
    applyTitleBarTheme(readAppsUseLightTheme, [window](bool dark) {
        // The attribute is read through a pointer as a four-byte BOOL, so a C++ bool cannot be
        // passed directly.
        const BOOL enabled = dark ? TRUE : FALSE;
        DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &enabled, sizeof(enabled));
    });
}

}  // namespace tarvo::windows_host
