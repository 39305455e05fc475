#pragma once

#include <QString>

namespace tarvo {

// The application theme as the root view applies it. An empty font family
// means the toolkit's default font.
struct Theme {
    // Body, label and title texts.
    QString textFontFamily;
    // Texts drawn on the primary colour.
    QString primaryTextFontFamily;

    friend bool operator==(const Theme&, const Theme&) = default;
};

}  // namespace tarvo
