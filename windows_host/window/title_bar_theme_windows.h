#pragma once

#include <cstdint>
#include <optional>

#include "windows_host/window/window_handle.h"

namespace tarvo::windows_host {

// The current user's "AppsUseLightTheme" from the registry; none when the key or value is missing.
std::optional<std::uint32_t> readAppsUseLightTheme();

// Dark or light title bar for the window by the theme rule, from the registry.
void applyTitleBarTheme(WindowHandle window);

}  // namespace tarvo::windows_host
