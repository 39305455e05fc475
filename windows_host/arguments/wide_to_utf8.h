#pragma once

#include <span>
#include <string>
#include <vector>

namespace tarvo::windows_host {

// Longest text converted, in UTF-16 code units; longer texts are cut there.
inline constexpr std::size_t kMaxConvertedUnits = 32767;

// UTF-16 text up to its terminator (or none) → UTF-8. Invalid UTF-16 (an unpaired
// surrogate) gives an empty text, never a replacement character.
std::string wideToUtf8(const char16_t* text);

// Every argument after the program's own name, converted with wideToUtf8 in order;
// an argument that fails conversion stays in its place as an empty text.
std::vector<std::string> argumentsAfterProgram(std::span<const std::u16string> commandLine);

}  // namespace tarvo::windows_host
