/*
 * Keeps the type scale in one compile-time table and answers from it what a role's metrics, style
 * sheet name and font are. Lookups by role go through entry(), so a new TextStyle value needs a
 * row here as well. Painted text takes its font from textStyleFont(), while setTextStyle() only
 * tags a widget and leaves the drawing to the style sheet.
 */
#include "tarvo_messenger/theme/type_scale.h"

#include <QStyle>
#include <QWidget>
#include <array>

namespace tarvo {

namespace {

struct Entry {
    TextStyle style{};
    const char* name = nullptr;
    TextStyleMetrics metrics;
};

// Material 3's scale in logical pixels (its "sp").
constexpr std::array kScale{
    Entry{TextStyle::DisplaySmall, "displaySmall", {36, QFont::Normal, 44}},
    Entry{TextStyle::HeadlineLarge, "headlineLarge", {32, QFont::Normal, 40}},
    Entry{TextStyle::HeadlineMedium, "headlineMedium", {28, QFont::Normal, 36}},
    Entry{TextStyle::HeadlineSmall, "headlineSmall", {24, QFont::Normal, 32}},
    Entry{TextStyle::TitleLarge, "titleLarge", {22, QFont::Normal, 28}},
    Entry{TextStyle::TitleMedium, "titleMedium", {16, QFont::Medium, 24}},
    Entry{TextStyle::TitleSmall, "titleSmall", {14, QFont::Medium, 20}},
    Entry{TextStyle::BodyLarge, "bodyLarge", {16, QFont::Normal, 24}},
    Entry{TextStyle::BodyMedium, "bodyMedium", {14, QFont::Normal, 20}},
    Entry{TextStyle::BodySmall, "bodySmall", {12, QFont::Normal, 16}},
    Entry{TextStyle::LabelLarge, "labelLarge", {14, QFont::Medium, 20}},
    Entry{TextStyle::LabelMedium, "labelMedium", {12, QFont::Medium, 16}},
    Entry{TextStyle::LabelSmall, "labelSmall", {11, QFont::Medium, 16}},
};

// The style must have a row in kScale, because Q_UNREACHABLE() gives no fallback value. The
// reference points into static storage and stays valid.
const Entry& entry(TextStyle style) {
    for (const Entry& e : kScale)
        if (e.style == style) return e;
    Q_UNREACHABLE();
}

}  // namespace

QList<TextStyle> allTextStyles() {
    QList<TextStyle> styles;
    for (const Entry& e : kScale) styles.append(e.style);
    return styles;
}

TextStyleMetrics textStyleMetrics(TextStyle style) {
    return entry(style).metrics;
}

QString textStyleName(TextStyle style) {
    return QString::fromLatin1(entry(style).name);
}

// Family, italics and the like come from base. QFont holds no line height, so the painting code
// must space lines itself: TitleMedium gives 16 px Medium here, and its 24 px line height stays in
// the metrics.
QFont textStyleFont(TextStyle style, const QFont& base) {
    const TextStyleMetrics metrics = textStyleMetrics(style);
    QFont font = base;
    font.setPixelSize(metrics.pixelSize);
    font.setWeight(metrics.weight);
    return font;
}

void setTextStyle(QWidget* widget, TextStyle style) {
    widget->setProperty("textStyle", textStyleName(style));
    // A property selector is only re-read when the widget is polished again.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace tarvo
