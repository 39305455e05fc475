#pragma once

#include <QFont>
#include <QPalette>
#include <QString>

#include "tarvo_messenger/l10n/theme.h"

namespace tarvo {

// The palette of a theme's colour roles.
QPalette themePalette(const Theme& theme);
// The application style sheet of a theme: every component's look (buttons by
// their "kind", icon buttons, inputs, dialogs, notices, banners, tabs, lists,
// dividers) and the type scale by "textStyle", all from the colour roles.
QString themeStyleSheet(const Theme& theme);
// The application font: the theme's text family (Noto Sans when it names
// none) at the body size; its substitutes supply symbols and colour emoji.
QFont themeFont(const Theme& theme);
// Applies palette, style sheet and font to the whole application.
void applyTheme(const Theme& theme);

}  // namespace tarvo
