/*
 * Turns a theme's colours and sizes into the application's palette, style sheet and font. The
 * palette and the sheet are built separately from the same theme, and both take the page
 * background from one helper so that they agree. Applying a theme sets the palette first, then the
 * font, and the style sheet last. The sheet's rules select widgets by class, object name or
 * dynamic property, so a widget gets its look by carrying the matching name or property.
 */
#include "tarvo_messenger/shell/theme_style.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>

namespace tarvo {

namespace {

// Reads the top byte as alpha; constructing a QColor straight from the number would ignore it and
// give an opaque colour.
QColor color(quint32 argb) {
    return QColor::fromRgba(argb);
}

// Writes the colour as "#rrggbb" and drops the alpha: 0x80336699 becomes "#336699".
QString css(quint32 argb) {
    return color(argb).name(QColor::HexRgb);
}

// Zero means the theme sets no page background of its own, and the surface colour is used instead.
quint32 pageBackground(const Theme& theme) {
    return theme.pageBackground ? theme.pageBackground : theme.colors.surface;
}

}  // namespace

QPalette themePalette(const Theme& theme) {
    const ThemeColors& c = theme.colors;
    QPalette palette;
    palette.setColor(QPalette::Window, color(pageBackground(theme)));
    palette.setColor(QPalette::WindowText, color(c.onSurface));
    palette.setColor(QPalette::Base, color(c.surfaceContainerLowest));
    palette.setColor(QPalette::AlternateBase, color(c.surfaceContainerLow));
    palette.setColor(QPalette::Text, color(c.onSurface));
    palette.setColor(QPalette::PlaceholderText, color(c.onSurfaceVariant));
    palette.setColor(QPalette::Button, color(c.surfaceContainerLow));
    palette.setColor(QPalette::ButtonText, color(c.primary));
    palette.setColor(QPalette::Highlight, color(c.primary));
    palette.setColor(QPalette::HighlightedText, color(c.onPrimary));
    palette.setColor(QPalette::Link, color(c.primary));
    palette.setColor(QPalette::LinkVisited, color(c.tertiary));
    palette.setColor(QPalette::ToolTipBase, color(c.inverseSurface));
    palette.setColor(QPalette::ToolTipText, color(c.inverseOnSurface));
    palette.setColor(QPalette::BrightText, color(c.error));
    palette.setColor(QPalette::Mid, color(c.outlineVariant));
    palette.setColor(QPalette::Dark, color(c.outline));
    palette.setColor(QPalette::Shadow, color(c.shadow));
    // The calls above set a role for every colour group, disabled included, so these overrides
    // must come after them.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QColor disabled = color(c.onSurface);
        disabled.setAlphaF(0.38f);  // Material's disabled content opacity
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

// Builds the sheet as one string. Where two matching rules are equally specific the later one
// wins, so the order of the button rules matters; a property that a more specific rule leaves out
// still comes from the general one.
QString themeStyleSheet(const Theme& theme) {
    const ThemeColors& c = theme.colors;
    // Vertical comes first, as the padding shorthand expects: 12 and 16 give "12px 16px".
    const QString padding = QString::number(theme.inputPaddingVertical) + QLatin1String("px ") +
                            QString::number(theme.inputPaddingHorizontal) + QLatin1String("px");
    QString sheet;
    sheet += QLatin1String("QWidget#page { background: ") + css(pageBackground(theme)) + QLatin1String("; }\n");
    sheet += QLatin1String("QLineEdit, QPlainTextEdit, QTextEdit, QComboBox { background: transparent; color: ") +
             css(c.onSurface) + QLatin1String("; border: 1px solid ") + css(c.outline) +
             QLatin1String("; border-radius: ") + QString::number(theme.inputRadius) + QLatin1String("px; padding: ") +
             padding + QLatin1String("; selection-background-color: ") + css(c.primaryContainer) +
             QLatin1String("; selection-color: ") + css(c.onPrimaryContainer) + QLatin1String("; }\n");
    // Only the border changes on focus; colours, radius and padding still come from the rule
    // above.
    sheet +=
        QLatin1String("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus { border: 2px solid ") +
        css(c.primary) + QLatin1String("; }\n");
    sheet += QLatin1String("QPushButton { background: ") + css(c.primary) + QLatin1String("; color: ") +
             css(c.onPrimary) + QLatin1String("; border: none; border-radius: 20px; padding: 10px 24px; }\n");
    sheet += QLatin1String("QPushButton:disabled { background: ") + css(c.surfaceContainerHighest) +
             QLatin1String("; color: ") + css(c.outline) + QLatin1String("; }\n");
    // Mode switches: the chosen one in the secondary container, the others quiet.
    sheet += QLatin1String("QPushButton[checkable=\"true\"] { background: ") + css(c.surfaceContainerHigh) +
             QLatin1String("; color: ") + css(c.onSurfaceVariant) + QLatin1String("; }\n");
    // As specific as the checkable rule before it, so it must stay after it or a chosen button
    // would look like the others.
    sheet += QLatin1String("QPushButton:checked { background: ") + css(c.secondaryContainer) +
             QLatin1String("; color: ") + css(c.onSecondaryContainer) + QLatin1String("; }\n");
    // Replaces the fill and text colour only; the radius and padding of the plain button rule
    // still apply.
    sheet += QLatin1String("QPushButton[flat=\"true\"] { background: transparent; color: ") + css(c.primary) +
             QLatin1String("; }\n");
    sheet += QLatin1String("QFrame#card { background: ") + css(c.surfaceContainerLow) +
             QLatin1String("; border-radius: ") + QString::number(theme.cardRadius) + QLatin1String("px; }\n");
    sheet += QLatin1String("QLabel#error { color: ") + css(c.error) + QLatin1String("; }\n");
    // Message bubbles: own ones in the primary container, others on the lowest surface (white).
    // White on the near-white page needs an outline to be seen at all.
    sheet += QLatin1String("QFrame#bubble { background: ") + css(c.surfaceContainerLowest) +
             QLatin1String("; border: 1px solid ") + css(c.outlineVariant) + QLatin1String("; border-radius: ") +
             QString::number(theme.cardRadius) + QLatin1String("px; }\n");
    // Matches on the "mine" dynamic property and keeps the radius of the general bubble rule. Qt
    // does not restyle a widget when such a property changes, so one set after the widget was
    // polished needs a repolish to show.
    sheet += QLatin1String("QFrame#bubble[mine=\"true\"] { background: ") + css(c.primaryContainer) +
             QLatin1String("; color: ") + css(c.onPrimaryContainer) + QLatin1String("; border: none; }\n");
    // The timeline's date chips and unread divider.
    sheet += QLatin1String("QLabel#timelineDateChip { background: ") + css(c.surfaceContainerHigh) +
             QLatin1String("; color: ") + css(c.onSurfaceVariant) +
             QLatin1String("; border-radius: 12px; padding: 4px 12px; font-size: 12px; }\n");
    // The divider line is the label's own top border, with 4 px between it and the text.
    sheet += QLatin1String("QLabel#timelineUnreadDivider { color: ") + css(c.primary) +
             QLatin1String("; border-top: 1px solid ") + css(c.outlineVariant) +
             QLatin1String("; padding-top: 4px; font-weight: 600; }\n");
    sheet += QLatin1String("QLabel#smallLabel { color: ") + css(c.onSurfaceVariant) +
             QLatin1String("; font-size: 11px; }\n");
    // Fixed black and white, so the viewer looks the same under every theme.
    sheet += QLatin1String("QWidget#imageViewer { background: black; }\n");
    sheet += QLatin1String("QWidget#imageViewer QLabel { color: white; }\n");
    // A bubble's hover tools: one quiet pill of flat icon buttons.
    sheet += QLatin1String("QWidget#bubbleTools { background: ") + css(c.surfaceContainerHigh) +
             QLatin1String("; border-radius: 14px; }\n");
    // A radius of 12 px is half of the 24 px minimum size, so a button at that size has a round
    // background.
    sheet += QLatin1String("QToolButton[bubbleTool=\"true\"] { border: none; background: transparent; color: ") +
             css(c.onSurfaceVariant) +
             QLatin1String(
                 "; border-radius: 12px; min-width: 24px; min-height: 24px; "
                 "padding: 0px; font-size: 15px; }\n");
    sheet += QLatin1String(
                 "QToolButton[bubbleTool=\"true\"]:hover, QToolButton[bubbleTool=\"true\"]:focus { "
                 "background: ") +
             css(c.surfaceContainerHighest) + QLatin1String("; color: ") + css(c.onSurface) + QLatin1String("; }\n");
    // Hides the arrow Qt draws on a tool button that has a menu, so that it looks like its
    // neighbours.
    sheet += QLatin1String("QToolButton[bubbleTool=\"true\"]::menu-indicator { image: none; width: 0px; }\n");
    return sheet;
}

void applyTheme(const Theme& theme) {
    QApplication::setPalette(themePalette(theme));
    // An empty family keeps the system UI font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Replaces only the family; the size and weight stay those of the system font.
    if (!theme.textFontFamily.isEmpty()) font.setFamilies({theme.textFontFamily});
    QApplication::setFont(font);
    // The style sheet is set on an instance, unlike the static calls above; the cast gives null
    // when there is no application object or it is not a QApplication, and the sheet is then
    // skipped.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(themeStyleSheet(theme));
}

}  // namespace tarvo
