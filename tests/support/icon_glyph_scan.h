#pragma once

#include <QStringList>

class QWidget;

namespace tarvo::test {

// The texts, tooltips and accessible names inside root (its widgets and their
// actions) that hold a symbol or emoji glyph standing in for an icon: arrows,
// technical and geometric symbols, dingbats, enclosed signs and emoji. Each
// entry names the widget and the text.
QStringList iconGlyphTexts(const QWidget* root);

}  // namespace tarvo::test
