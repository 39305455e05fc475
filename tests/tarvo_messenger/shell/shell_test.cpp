/*
 * Checks how widgets find their presentation and how a theme becomes Qt styling. The lookup walks
 * up the parent chain to the closest scope, the widget itself included. Colours flow from the
 * theme into a palette and a style sheet, and applying a theme changes the whole application.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/theme/theme_style.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

class FixedPresentation : public MessengerPresentation {
public:
    explicit FixedPresentation(QString title) : m_title(std::move(title)) {}
    QString title() const override { return m_title; }
    Theme theme() const override { return {}; }

private:
    QString m_title;
};

TEST(PresentationScopeTest, FindsTheNearestScopeOrNone) {
    const FixedPresentation outer(u"Outer"_s);
    const FixedPresentation inner(u"Inner"_s);
    PresentationScope outerScope(outer);
    auto* direct = new QLabel(&outerScope);
    auto* innerScope = new PresentationScope(inner, &outerScope);
    // The label sits two levels below the inner scope with a plain widget between, so looking at
    // the direct parent alone would not find it.
    auto* deep = new QLabel(new QWidget(innerScope));
    QWidget outside;

    EXPECT_EQ(PresentationScope::of(&outerScope), &outer);
    EXPECT_EQ(PresentationScope::of(direct), &outer);
    EXPECT_EQ(PresentationScope::of(innerScope), &inner);
    EXPECT_EQ(PresentationScope::of(deep), &inner);
    EXPECT_EQ(PresentationScope::of(&outside), nullptr);
    EXPECT_EQ(PresentationScope::of(nullptr), nullptr);
}

TEST(ThemeStyleTest, PaletteAndSheetComeFromTheSchemeColours) {
    Theme theme;
    // Colours are 0xAARRGGBB: 0xFF4E5B92 is opaque with red 4E, green 5B and blue 92, and appears
    // in the sheet as "#4e5b92".
    theme.colors.primary = 0xFF4E5B92;
    theme.colors.onPrimary = 0xFFFFFFFF;
    theme.colors.surface = 0xFFFBF8FF;
    theme.colors.onSurface = 0xFF1A1B21;
    theme.colors.outline = 0xFF767680;
    theme.colors.error = 0xFFBA1A1A;
    theme.pageBackground = 0xFFF6F7FB;

    const QPalette palette = themePalette(theme);
    // The page background wins over the surface colour while it is set.
    EXPECT_EQ(palette.color(QPalette::Window), QColor(0xF6, 0xF7, 0xFB));
    EXPECT_EQ(palette.color(QPalette::Highlight), QColor(0x4E, 0x5B, 0x92));
    EXPECT_EQ(palette.color(QPalette::HighlightedText), QColor(Qt::white));
    EXPECT_EQ(palette.color(QPalette::Text), QColor(0x1A, 0x1B, 0x21));

    const QString sheet = themeStyleSheet(theme);
    EXPECT_TRUE(sheet.contains(u"border-radius: 24px"_s));
    EXPECT_TRUE(sheet.contains(u"padding: 14px 18px"_s));
    EXPECT_TRUE(sheet.contains(u"#4e5b92"_s));
    EXPECT_TRUE(sheet.contains(u"#ba1a1a"_s));

    // Without a page background the scheme's surface is the page.
    theme.pageBackground = 0;
    EXPECT_EQ(themePalette(theme).color(QPalette::Window), QColor(0xFB, 0xF8, 0xFF));
}

TEST(ThemeStyleTest, HindiThemeAppliesTheDevanagariFont) {
    Theme theme;
    theme.colors.primary = 0xFF4E5B92;
    applyTheme(l10n::localizedTheme(theme, u"hi"_s));
    EXPECT_TRUE(QApplication::font().families().first().contains(u"Devanagari"_s));
    // Applying the English theme must also take the Devanagari family out again.
    applyTheme(l10n::localizedTheme(theme, u"en"_s));
    EXPECT_FALSE(QApplication::font().families().join(u',').contains(u"Devanagari"_s));
    // The style sheet belongs to the application, so it is cleared to keep it out of later tests.
    qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace tarvo
