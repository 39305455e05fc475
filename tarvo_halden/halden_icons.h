#pragma once

#include <QColor>
#include <QIcon>

namespace tarvo {

// The edition's Material icons (24 x 24 outlines), drawn in one colour so
// that they follow the theme's palette.
enum class HaldenIcon { Back, Menu, Tune, Chevron, CheckBox, CheckBoxBlank, ExpandMore, ExpandLess };

QIcon haldenIcon(HaldenIcon icon, const QColor& color);

}  // namespace tarvo
