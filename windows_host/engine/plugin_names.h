#pragma once

#include <array>
#include <string_view>

namespace tarvo::windows_host {

// The names the platform plug-ins are registered under with the engine, in registration order.
inline constexpr std::array<std::string_view, 11> kPlatformPluginNames = {
    "deep_links",     "audio_player",     "file_selector", "secure_storage", "webrtc",         "clipboard",
    "audio_recorder", "screen_retriever", "system_tray",   "url_launcher",   "window_manager",
};

}  // namespace tarvo::windows_host
