#pragma once

#include <QLatin1StringView>
#include <QString>

namespace tarvo {

// The text font every language but Hindi uses; it ships with the program.
inline constexpr QLatin1StringView kTextFontFamily{"Noto Sans"};
// Arrows and mathematical symbols the text font lacks (Debian's Noto fonts).
inline constexpr QLatin1StringView kSymbolFontFamily{"Noto Sans Math"};
// The colour emoji font the text falls back to for emoji. Debian's package on
// Linux; where it is missing (Windows) the system's own emoji font answers.
inline constexpr QLatin1StringView kEmojiFontFamily{"Noto Color Emoji"};

// Registers the fonts shipped inside the program, maps the packaged family
// names that the themes use onto them and lets the text families fall back to
// the colour emoji font. Safe to call again; call after the QApplication exists.
void registerApplicationFonts();

// The family of the shipped Material icon font; empty before registration.
QString materialIconFontFamily();

}  // namespace tarvo
