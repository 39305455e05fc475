#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tarvo::windows_host {

// Reads the user's "AppsUseLightTheme" value; none when the key or value is missing.
using LightThemeReader = std::function<std::optional<std::uint32_t>()>;
// Switches the window's immersive dark mode attribute on or off.
using DarkModeSetter = std::function<void(bool dark)>;

// The theme rule: dark title bar when apps use the dark theme (value 0), light for any
// other value, and nothing set when the value cannot be read.
void applyTitleBarTheme(const LightThemeReader& readAppsUseLightTheme, const DarkModeSetter& setDarkMode);

}  // namespace tarvo::windows_host
