/*
 * Converts UTF-16 arguments to UTF-8 with portable code, without calling the system. The length is
 * bounded first, then surrogate pairs are joined and each code point is encoded; one unpaired
 * surrogate discards that whole text but leaves the other arguments untouched.
 */
#include "windows_host/arguments/wide_to_utf8.h"

#include <optional>

namespace tarvo::windows_host {
namespace {

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Does not check the code point; strictUtf8 passes no surrogates. 0x20AC takes the three-byte
// branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Same contract as the system conversion with its fail-on-invalid flag: all or nothing.
std::optional<std::string> strictUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (isHighSurrogate(unit)) {
            // A high surrogate at the very end is tested first, so units[i + 1] is never read past
            // the view.
            if (i + 1 == units.size() || !isLowSurrogate(units[i + 1])) return std::nullopt;
            const char16_t low = units[++i];
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        } else if (isLowSurrogate(unit)) {
            return std::nullopt;
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace

std::string wideToUtf8(const char16_t* text) {
    if (text == nullptr) return {};
    std::size_t length = 0;
    while (length < kMaxConvertedUnits && text[length] != u'\0') ++length;
    // If the length limit falls between the two halves of a pair, the result is empty, not
    // shortened.
    return strictUtf8(std::u16string_view(text, length)).value_or(std::string());
}

std::vector<std::string> argumentsAfterProgram(std::span<const std::u16string> commandLine) {
    std::vector<std::string> arguments;
    // Without this, size() - 1 would wrap and subspan(1) would reach past an empty span.
    if (commandLine.empty()) return arguments;
    arguments.reserve(commandLine.size() - 1);
    for (const std::u16string& argument : commandLine.subspan(1)) arguments.push_back(wideToUtf8(argument.c_str()));
    return arguments;
}

}  // namespace tarvo::windows_host
