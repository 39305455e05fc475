#pragma once

#include <QPalette>
#include <QString>

#include "tarvo_messenger/l10n/theme.h"

namespace tarvo {

// The palette of a theme's colour roles.
QPalette themePalette(const Theme& theme);
// The application style sheet of a theme: backgrounds, the rounded outlined
// inputs, buttons in the primary colour and the text font.
QString themeStyleSheet(const Theme& theme);
// Applies palette, style sheet and font to the whole application.
void applyTheme(const Theme& theme);

}  // namespace tarvo
