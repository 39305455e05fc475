#pragma once

#include <QFont>
#include <QList>
#include <QString>

class QWidget;

namespace tarvo {

// The Material 3 type scale. Every text of the program takes one of these
// roles; no screen sets a size or weight of its own.
enum class TextStyle {
    DisplaySmall,
    HeadlineLarge,
    HeadlineMedium,
    HeadlineSmall,
    TitleLarge,
    TitleMedium,
    TitleSmall,
    BodyLarge,
    BodyMedium,
    BodySmall,
    LabelLarge,
    LabelMedium,
    LabelSmall,
};

// One role's size in logical pixels, weight and line height in logical pixels.
struct TextStyleMetrics {
    int pixelSize = 0;
    QFont::Weight weight = QFont::Normal;
    int lineHeight = 0;
};

QList<TextStyle> allTextStyles();
TextStyleMetrics textStyleMetrics(TextStyle style);
// The role's name as the style sheet selects it ("titleLarge").
QString textStyleName(TextStyle style);
// base with the role's size and weight (for text that is painted, not shown by a widget).
QFont textStyleFont(TextStyle style, const QFont& base);
// Gives a widget's text the role; the application style sheet draws it.
void setTextStyle(QWidget* widget, TextStyle style);

}  // namespace tarvo
