/*
 * Packs a launch's arguments into bytes and unpacks them on the receiving side. Decoding cuts at
 * each NUL and checks every piece as UTF-8 before accepting it, so one bad piece rejects the whole
 * payload.
 */
#include "windows_host/arguments/launch_payload.h"

namespace tarvo::windows_host {
namespace {

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // i is below the size here, so the subtraction cannot wrap; E2 with one byte after it
        // gives 2 <= 2 and fails.
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 gives D800, a
        // surrogate.
        const char32_t smallest = extra == 2 ? 0x800 : extra == 3 ? 0x10000 : 0x80;
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::string encodeLaunch(const std::vector<std::string>& arguments) {
    std::string payload;
    for (const std::string& argument : arguments) {
        payload += argument;
        // Written after empty arguments too, which keeps their place. An argument must not contain
        // NUL itself, or it would decode as two.
        payload.push_back('\0');
    }
    return payload;
}

std::vector<std::string> decodeLaunch(std::string_view payload) {
    std::vector<std::string> arguments;
    while (!payload.empty()) {
        const std::size_t end = payload.find('\0');
        if (end == std::string_view::npos) throw LaunchPayloadError();
        const std::string_view argument = payload.substr(0, end);
        if (!isUtf8(argument)) throw LaunchPayloadError();
        arguments.emplace_back(argument);
        payload.remove_prefix(end + 1);
    }
    return arguments;
}

}  // namespace tarvo::windows_host
