#include "windows_host/window/title_bar_theme.h"

namespace tarvo::windows_host {

void applyTitleBarTheme(const LightThemeReader& readAppsUseLightTheme, const DarkModeSetter& setDarkMode) {
    const std::optional<std::uint32_t> appsUseLightTheme = readAppsUseLightTheme();
    if (!appsUseLightTheme) return;  // leave the title bar as the system draws it
    setDarkMode(*appsUseLightTheme == 0);
}

}  // namespace tarvo::windows_host
