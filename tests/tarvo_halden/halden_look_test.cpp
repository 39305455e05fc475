/*
 * Checks the look of the Halden edition by rendering it: icons against the icon font's table,
 * buttons and labels through the application style sheet, keyboard focus rings, theme contrast and
 * colour emoji. Most expected colours come from the theme's own constants, and the rendered pixels
 * or fonts are compared with them. Tests that call applyTheme change the whole application, so
 * they clear the style sheet at the end to keep it out of the next test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "tarvo_halden/halden_colors.h"
#include "tarvo_halden/halden_presentation.h"
#include "tarvo_messenger/emoji_picker.h"
#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/material_icons.h"
#include "tarvo_messenger/theme/material_style.h"
#include "tarvo_messenger/theme/theme_style.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// The icon font's own table of names and code points, as Debian ships it.
QHash<QString, char32_t> debianCodepoints() {
    QFile file(u"/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"_s);
    // An unreadable file yields an empty table, which the calling test turns into a clear failure
    // through its size check.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QHash<QString, char32_t> table;
    // MultilineOption lets ^ and $ match at each line, so one pass over the whole text finds the
    // entries. A line such as "name": e8b6, gives the name and the hex digits; the trailing comma
    // is optional, which also admits a last entry without one.
    static const QRegularExpression entry(uR"re(^\s*"(\w+)":\s*([0-9a-f]+),?$)re"_s,
                                          QRegularExpression::MultilineOption);
    auto matches = entry.globalMatch(QString::fromUtf8(file.readAll()));
    while (matches.hasNext()) {
        const auto match = matches.next();
        table.insert(match.captured(1), char32_t(match.captured(2).toUInt(nullptr, 16)));
    }
    return table;
}

// How many pixels of the image are not transparent.
int inkedPixels(const QImage& image) {
    // Faint anti-aliased edge pixels count as well, so the result says whether something was
    // drawn, not how solid it is.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return inked;
}

// The page colour is repeated as a literal in the button test, so the two must change together.
Theme haldenLight() {
    Theme theme;
    theme.colors = kHaldenColors;
    theme.pageBackground = 0xFFF6F7FB;
    return theme;
}

TEST(MaterialIcons, EveryIconIsTheNamedGlyphOfTheShippedFont) {
    const QHash<QString, char32_t> debian = debianCodepoints();
    // Without this stop, a missing table would show up as a separate failure for each icon. The
    // table's size also reveals a file whose format no longer fits the pattern.
    ASSERT_GT(debian.size(), 1000) << "the icon font's table is missing: run scripts/bootstrap";
    const QRawFont shipped = QRawFont::fromFont(QFont(iconFontFamily()));
    ASSERT_TRUE(shipped.isValid());
    EXPECT_TRUE(shipped.familyName().contains(u"Material"_s)) << shipped.familyName().toStdString();
    QSet<QString> names;
    for (Icon icon : allIcons()) {
        const QString name = iconName(icon);
        SCOPED_TRACE(name.toStdString());
        // Two enum values sharing a name would otherwise both pass the code point check.
        EXPECT_FALSE(names.contains(name));
        names.insert(name);
        ASSERT_TRUE(debian.contains(name));
        EXPECT_EQ(iconCodepoint(icon), debian.value(name));
        EXPECT_TRUE(shipped.supportsCharacter(iconCodepoint(icon)));
        // A supported code point can still draw nothing, so the picture itself must hold more than
        // 20 visible pixels, out of 576 at 24 by 24.
        EXPECT_GT(inkedPixels(materialPixmap(icon, 24, Qt::black).toImage()), 20);
    }
}

TEST(MaterialIcons, DisabledIconsGreyOutAndEnabledOnesTakeTheirRole) {
    applyTheme(haldenLight());
    const QImage enabled = materialIcon(Icon::Send, IconTone::Primary).pixmap(24).toImage();
    const QImage disabled = materialIcon(Icon::Send, IconTone::Primary).pixmap(24, QIcon::Disabled).toImage();
    QColor ink;
    QColor grey;
    // Looks for the first fully opaque pixel of the enabled icon and reads the same position in
    // the disabled one. Edge pixels are skipped because blending can distort their colour. The
    // outer loop ends once ink is valid, so an icon without an opaque pixel fails at the assertion
    // below.
    for (int y = 0; y < 24 && !ink.isValid(); ++y)
        for (int x = 0; x < 24; ++x)
            if (qAlpha(enabled.pixel(x, y)) == 255) {
                ink = enabled.pixelColor(x, y);
                grey = disabled.pixelColor(x, y);
                break;
            }
    ASSERT_TRUE(ink.isValid());
    EXPECT_EQ(ink.rgb(), QColor::fromRgba(kHaldenColors.primary).rgb());
    // The disabled state is recognised by its alpha, below one half where the enabled icon is
    // fully opaque.
    EXPECT_LT(grey.alphaF(), 0.5);
    qApp->setStyleSheet(QString());
}

// A button's kind decides its container colour through the style sheet.
TEST(ThemeComponents, ButtonKindsDrawTheirContainers) {
    applyTheme(haldenLight());
    const ThemeColors& c = kHaldenColors;
    struct Case {
        std::optional<ButtonKind> kind;
        QRgb container;
    };
    const QRgb page = QColor::fromRgba(0xFFF6F7FB).rgb();
    // A button with no kind must look the same as a filled one. Outlined and text buttons have no
    // fill of their own, so the page colour shows through at the sampled point.
    const Case cases[] = {
        {std::nullopt, QColor::fromRgba(c.primary).rgb()},
        {ButtonKind::Filled, QColor::fromRgba(c.primary).rgb()},
        {ButtonKind::Tonal, QColor::fromRgba(c.secondaryContainer).rgb()},
        {ButtonKind::Outlined, page},
        {ButtonKind::Text, page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind ? buttonKindName(*c.kind).toStdString() : "plain");
        QWidget host;
        // Lets the host paint its style sheet background; the two kinds without a fill are
        // compared with exactly that colour.
        host.setAttribute(Qt::WA_StyledBackground);
        host.setObjectName(u"page"_s);
        auto* button = new QPushButton(&host);
        if (c.kind) setButtonKind(button, *c.kind);
        button->setGeometry(0, 0, 120, 40);
        host.resize(120, 40);
        const QImage shot = host.grab().toImage();
        // The middle of the pill, clear of its label and outline.
        EXPECT_EQ(QColor(shot.pixel(60, 20)).rgb(), c.container);
        // The button's geometry was forced to 40 pixels above, so the height from the style sheet
        // has to be read from the size hint.
        EXPECT_EQ(button->sizeHint().height(), kButtonHeight);
    }
    qApp->setStyleSheet(QString());
}

// Every role of the type scale reaches the widgets that take it through the style sheet.
TEST(ThemeComponents, TextStylesReachTheirWidgets) {
    applyTheme(haldenLight());
    for (TextStyle style : allTextStyles()) {
        SCOPED_TRACE(textStyleName(style).toStdString());
        QLabel label(u"Tarvo"_s);
        setTextStyle(&label, style);
        // The label is never shown, and style sheet fonts are applied on polishing, so without
        // this call the font would still be the default.
        label.ensurePolished();
        EXPECT_EQ(label.font().pixelSize(), textStyleMetrics(style).pixelSize);
        EXPECT_EQ(label.font().weight(), textStyleMetrics(style).weight);
        // Code that needs a font without a widget gets it from textStyleFont, which must agree
        // with the style sheet on size.
        EXPECT_EQ(textStyleFont(style, QFont()).pixelSize(), textStyleMetrics(style).pixelSize);
    }
    // Unstyled text is the body.
    QLabel plain(u"Tarvo"_s);
    plain.ensurePolished();
    EXPECT_EQ(plain.font().pixelSize(), textStyleMetrics(TextStyle::BodyMedium).pixelSize);
    qApp->setStyleSheet(QString());
}

// An icon button shows its focus ring only while the keyboard put focus on
// it: Tab and Shift+Tab do, a click, a programmatic move or focus Qt passes on
// when the focused field disappears after a click do not.
TEST(ThemeComponents, IconButtonsRingOnlyForKeyboardFocus) {
    applyTheme(haldenLight());
    struct Case {
        const char* name;
        std::function<void(QLineEdit* before, QToolButton* button, QLineEdit* after)> focus;
        bool focused;
        bool ring;
    };
    // Focus and ring are expected separately, because the button can hold focus without showing
    // the ring. The last two click cases start with Tab, so they also check that a ring already
    // shown goes away again.
    const Case cases[] = {
        {"Tab", [](QLineEdit* before, QToolButton*, QLineEdit*) { QTest::keyClick(before, Qt::Key_Tab); }, true, true},
        {"Shift+Tab",
         [](QLineEdit*, QToolButton*, QLineEdit* after) {
             // Focus is placed with a mouse reason first, so the ring can come from the Backtab
             // press alone.
             after->setFocus(Qt::MouseFocusReason);
             QTest::keyClick(after, Qt::Key_Backtab);
         },
         true, true},
        {"field hidden after a click",
         [](QLineEdit* before, QToolButton*, QLineEdit*) {
             QTest::mouseClick(before, Qt::LeftButton);
             // Hiding the focused field makes Qt move focus to the next widget in the chain, the
             // button, without a key press by the user.
             before->hide();
         },
         true, false},
        {"clicked after Tab",
         [](QLineEdit* before, QToolButton* button, QLineEdit*) {
             QTest::keyClick(before, Qt::Key_Tab);
             QTest::mouseClick(button, Qt::LeftButton);
         },
         true, false},
        {"Tab, then a click in another field",
         [](QLineEdit* before, QToolButton*, QLineEdit* after) {
             QTest::keyClick(before, Qt::Key_Tab);
             QTest::mouseClick(after, Qt::LeftButton);
         },
         false, false},
        {"set by the program", [](QLineEdit*, QToolButton* button, QLineEdit*) { button->setFocus(); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        // Creation order sets the tab order, so the button must be created between the two fields
        // for Tab from the first and Shift+Tab from the last to reach it.
        auto* before = new QLineEdit(&window);
        QToolButton* button = makeIconButton(Icon::Search, nullptr, u"search"_s, &window);
        auto* after = new QLineEdit(&window);
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* widget :
             {static_cast<QWidget*>(before), static_cast<QWidget*>(button), static_cast<QWidget*>(after)})
            layout->addWidget(widget);
        window.show();
        window.activateWindow();
        // Widgets gain real keyboard focus only in an active window, so the key presses have to
        // wait for activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Each case starts with focus in the first field for a non-keyboard reason, so no ring is
        // left over from the setup.
        before->setFocus(Qt::MouseFocusReason);
        c.focus(before, button, after);
        EXPECT_EQ(button->hasFocus(), c.focused);
        EXPECT_EQ(button->property(kKeyboardFocusProperty).toBool(), c.ring);
    }
    qApp->setStyleSheet(QString());
}

// WCAG's relative luminance of an sRGB colour.
double luminance(QRgb rgb) {
    auto channel = [](int value) {
        const double c = value / 255.0;
        // Undoes the sRGB curve, which is linear near black: a channel value of 10 is about 0.0392
        // and takes the division, while 11 is about 0.0431 and takes the power. Both branches
        // expect a value from 0 to 1.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white gives 1 and black 0. Alpha is ignored, so the colours are
    // treated as opaque.
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    // Taking the larger luminance as the numerator makes the order of the arguments irrelevant,
    // and the 0.05 keeps the divisor above zero for black. Mid grey 0x808080 has a luminance of
    // about 0.216, so against white it gives 1.05 / 0.266, about 3.95, and would miss the 4.5
    // limit.
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every colour the theme draws text in reads at 4.5:1 or better on every
// surface it is drawn on (disabled text, at 38 %, is exempt).
TEST(ThemeColours, TextContrastIsAtLeastFourAndAHalf) {
    // The theme the edition ships, as the program applies it.
    const Theme theme = HaldenPresentation(u"Tarvo Halden"_s, PresetBot{}).theme();
    const ThemeColors& c = theme.colors;
    struct Surface {
        const char* name;
        quint32 colour;
    };
    const Surface surfaces[] = {{"page", theme.pageBackground},
                                {"surface", c.surface},
                                {"surfaceContainerLowest", c.surfaceContainerLowest},
                                {"surfaceContainerLow", c.surfaceContainerLow},
                                {"surfaceContainer", c.surfaceContainer},
                                {"surfaceContainerHigh", c.surfaceContainerHigh},
                                {"surfaceContainerHighest", c.surfaceContainerHighest},
                                {"primaryContainer", c.primaryContainer},
                                {"secondaryContainer", c.secondaryContainer}};
    // Body and secondary text, text buttons and links, error lines.
    const Surface inks[] = {{"onSurface", c.onSurface},
                            {"onSurfaceVariant", c.onSurfaceVariant},
                            {"primary", c.primary},
                            {"error", c.error}};
    // Checks all 36 combinations of four inks and nine surfaces. EXPECT rather than ASSERT lets
    // one run report each failing pair by name, which helps when a palette change breaks several
    // at once.
    for (const Surface& ink : inks)
        for (const Surface& surface : surfaces)
            EXPECT_GE(contrast(ink.colour, surface.colour), 4.5) << ink.name << " on " << surface.name;
    // Text on its own container: filled buttons, badges, banners, snackbars.
    struct Pair {
        const char* name;
        quint32 ink;
        quint32 container;
    };
    // These inks are measured against their own container alone; they need not be readable on the
    // general surfaces above.
    const Pair pairs[] = {{"onPrimary", c.onPrimary, c.primary},
                          {"onPrimaryContainer", c.onPrimaryContainer, c.primaryContainer},
                          {"onSecondaryContainer", c.onSecondaryContainer, c.secondaryContainer},
                          {"onTertiaryContainer", c.onTertiaryContainer, c.tertiaryContainer},
                          {"onError", c.onError, c.error},
                          {"onErrorContainer", c.onErrorContainer, c.errorContainer},
                          {"inverseOnSurface", c.inverseOnSurface, c.inverseSurface},
                          {"inversePrimary", c.inversePrimary, c.inverseSurface}};
    for (const Pair& pair : pairs) EXPECT_GE(contrast(pair.ink, pair.container), 4.5) << pair.name;
    // The check itself: black on white is 21:1, a colour on itself 1:1.
    EXPECT_NEAR(contrast(0xFF000000, 0xFFFFFFFF), 21.0, 1e-9);
    EXPECT_NEAR(contrast(c.primary, c.primary), 1.0, 1e-9);
}

// A colour emoji face answers for emoji: the picker's cells draw in colour.
TEST(ThemeFonts, EmojiDrawInColour) {
    applyTheme(haldenLight());
    MessageEmojiPicker picker;
    picker.resize(400, 400);
    picker.show();
    auto* cell = picker.findChild<QToolButton*>(u"emojiCell"_s);
    ASSERT_NE(cell, nullptr);
    // Fixes which emoji is measured, since the count below depends on a glyph with large saturated
    // areas.
    ASSERT_EQ(cell->text(), u"\U0001F600"_s);
    const QImage shot = cell->grab().toImage();
    // A monochrome glyph in black or grey has almost no saturation, so counting strongly saturated
    // pixels tells a colour face from an outline fallback. More than 50 are required so that a few
    // tinted edge pixels cannot pass.
    int coloured = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) coloured += shot.pixelColor(x, y).hsvSaturationF() > 0.5 ? 1 : 0;
    EXPECT_GT(coloured, 50);
    qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace tarvo
