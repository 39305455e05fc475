#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::windows_host {

// A handed-over launch that is not a sequence of terminated UTF-8 arguments.
class LaunchPayloadError : public std::runtime_error {
public:
    LaunchPayloadError() : std::runtime_error("format error") {}
};

// The arguments a second start hands to the running copy, as bytes: each UTF-8 argument
// followed by one NUL, e.g. {"a", ""} → "a\0\0". No arguments → no bytes.
std::string encodeLaunch(const std::vector<std::string>& arguments);

// Inverse of encodeLaunch. Throws LaunchPayloadError on a missing final NUL or invalid UTF-8.
std::vector<std::string> decodeLaunch(std::string_view payload);

}  // namespace tarvo::windows_host
