/*
 * Turns a Theme into the application's palette, font and style sheet and installs them. The sheet
 * is built from text: small helpers format colours, sizes and rules, one function per group of
 * widgets adds its rules, and themeStyleSheet joins the groups. Order carries meaning throughout,
 * because of two rules with equal weight the later one wins, and an attribute such as
 * [kind="text"] weighs as much as a state such as :hover. The palette feeds what MaterialStyle
 * paints, while the sheet holds the same theme's colours as literal values, so applyTheme renews
 * both together.
 */
#include "tarvo_messenger/theme/theme_style.h"

#include <QApplication>
#include <QColor>
#include <QFont>

#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/dialog_surface.h"
#include "tarvo_messenger/theme/material_metrics.h"
#include "tarvo_messenger/theme/material_style.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

constexpr int kFabRadius = 16;
constexpr int kFabSize = 56;
constexpr int kSnackbarRadius = 4;

// The top byte is the alpha and is kept, so a theme colour needs it filled in: 0xFF336699 is
// opaque, while 0x00336699 would be fully transparent in the palette.
QColor color(quint32 argb) {
    return QColor::fromRgba(argb);
}

// Writes #rrggbb and drops the alpha: 0xFF336699 becomes #336699.
QString css(quint32 argb) {
    return color(argb).name(QColor::HexRgb);
}

// A colour at an opacity, as the style sheet writes it.
QString css(quint32 argb, double opacity) {
    // The alpha is written on a scale of 0 to 255: an opacity of 0.08 gives 20.4, rounded to 20,
    // and 0.38 gives 96.9, rounded to 97. The colour's own alpha is not used.
    const QColor c = color(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(qRound(opacity * 255));
}

// A state layer: the content colour over the container at an opacity, flattened.
QString layered(quint32 container, quint32 content, double opacity) {
    // Needed for containers with a colour of their own. A state rule's background replaces the
    // normal one and does not lie over it, so a translucent tint would let the parent show through
    // in place of the container. Where the container is transparent, css() with an opacity is used
    // instead.
    const QColor a = color(container);
    const QColor b = color(content);
    // Moves a channel from container towards content by the opacity: from 100 towards 255 at 0.08
    // gives 100 + 12.4, rounded to 112.
    const auto mix = [opacity](int x, int y) { return qRound(x + (y - x) * opacity); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue())).name(QColor::HexRgb);
}

QString px(int value) {
    return QString::number(value) + QLatin1String("px");
}

// Zero means that the theme names no page colour and the surface colour stands in. The page rule
// and the palette's Window role both ask here, so they stay the same colour.
quint32 pageBackground(const Theme& theme) {
    return theme.pageBackground ? theme.pageBackground : theme.colors.surface;
}

// One rule: selector { body }.
QString rule(const QString& selector, const QString& body) {
    return selector + QLatin1String(" { ") + body + QLatin1String(" }\n");
}

// Makes one rule for each text style, matched through a widget's textStyle property, whose value
// must be exactly what textStyleName returns. A widget whose property changes after it was
// polished has to be polished again to take the new size.
QString typeRules() {
    QString sheet;
    for (TextStyle style : allTextStyles()) {
        const TextStyleMetrics metrics = textStyleMetrics(style);
        sheet += rule(QLatin1String("*[textStyle=\"") + textStyleName(style) + QLatin1String("\"]"),
                      QLatin1String("font-size: ") + px(metrics.pixelSize) + QLatin1String("; font-weight: ") +
                          QString::number(int(metrics.weight)) + u';');
    }
    return sheet;
}

// The plain QPushButton rule comes first and sets shape, padding and font; the variants after it
// state just what differs. Moving a block can change the look even if its text stays the same,
// since many of these rules have equal weight and are decided by their order.
QString buttonRules(const ThemeColors& c) {
    const QString label = QLatin1String("font-size: ") + px(textStyleMetrics(TextStyle::LabelLarge).pixelSize) +
                          QLatin1String("; font-weight: ") +
                          QString::number(int(textStyleMetrics(TextStyle::LabelLarge).weight)) + u';';
    // min-height covers the content without padding or border. A radius of half the height makes
    // the ends of the button full half circles.
    const QString shape = QLatin1String("border-radius: ") + px(kButtonHeight / 2) + QLatin1String("; min-height: ") +
                          px(kButtonHeight) + QLatin1String("; ");
    QString sheet;
    // Filled: the default push button.
    sheet += rule(QStringLiteral("QPushButton"),
                  QLatin1String("background: ") + css(c.primary) + QLatin1String("; color: ") + css(c.onPrimary) +
                      QLatin1String("; border: none; padding: 0px 24px; ") + shape + label);
    sheet += rule(QStringLiteral("QPushButton:hover"),
                  QLatin1String("background: ") + layered(c.primary, c.onPrimary, kHoverOpacity) + u';');
    sheet += rule(QStringLiteral("QPushButton:pressed"),
                  QLatin1String("background: ") + layered(c.primary, c.onPrimary, kPressedOpacity) + u';');
    sheet += rule(QStringLiteral("QPushButton[kind=\"tonal\"]"),
                  QLatin1String("background: ") + css(c.secondaryContainer) + QLatin1String("; color: ") +
                      css(c.onSecondaryContainer) + u';');
    // The tonal rule above weighs as much as QPushButton:hover and comes later, so it would hide
    // the general hover colour. With attribute and state together this rule outweighs both. The
    // error tone below needs its own hover rule for the same reason.
    sheet += rule(
        QStringLiteral("QPushButton[kind=\"tonal\"]:hover"),
        QLatin1String("background: ") + layered(c.secondaryContainer, c.onSecondaryContainer, kHoverOpacity) + u';');
    // The border comes on top of padding and min-height, so both give way to it: 23 + 1 px keeps
    // the label 24 px from the edge, and kButtonHeight - 2 plus two 1 px lines is kButtonHeight
    // again.
    sheet += rule(QStringLiteral("QPushButton[kind=\"outlined\"]"),
                  QLatin1String("background: transparent; color: ") + css(c.primary) +
                      QLatin1String("; border: 1px solid ") + css(c.outline) +
                      QLatin1String("; padding: 0px 23px; min-height: ") + px(kButtonHeight - 2) + u';');
    // flat is QPushButton's own property, so a button made flat with setFlat looks like a text
    // button without further marking.
    sheet += rule(
        QStringLiteral("QPushButton[kind=\"text\"], QPushButton[flat=\"true\"]"),
        QLatin1String("background: transparent; color: ") + css(c.primary) + QLatin1String("; padding: 0px 12px;"));
    sheet += rule(QStringLiteral("QPushButton[kind=\"outlined\"]:hover, QPushButton[kind=\"text\"]:hover, "
                                 "QPushButton[flat=\"true\"]:hover"),
                  QLatin1String("background: ") + css(c.primary, kHoverOpacity) + u';');
    sheet += rule(QStringLiteral("QPushButton[kind=\"outlined\"]:pressed, QPushButton[kind=\"text\"]:pressed, "
                                 "QPushButton[flat=\"true\"]:pressed"),
                  QLatin1String("background: ") + css(c.primary, kPressedOpacity) + u';');
    // A filled button for an ending action (hang up).
    sheet += rule(QStringLiteral("QPushButton[tone=\"error\"]"),
                  QLatin1String("background: ") + css(c.error) + QLatin1String("; color: ") + css(c.onError) + u';');
    sheet += rule(QStringLiteral("QPushButton[tone=\"error\"]:hover"),
                  QLatin1String("background: ") + layered(c.error, c.onError, kHoverOpacity) + u';');
    // Segmented choices: outlined segments, the chosen one in the secondary container.
    sheet += rule(QStringLiteral("QPushButton[checkable=\"true\"]"),
                  QLatin1String("background: transparent; color: ") + css(c.onSurface) +
                      QLatin1String("; border: 1px solid ") + css(c.outline) +
                      QLatin1String("; padding: 0px 11px; min-height: ") + px(kButtonHeight - 2) + u';');
    // The segment rules weigh as much as the checkable rule above and change its corners, border
    // and padding, so they have to stay below it. The first segment keeps its round left end and
    // gets a straight right edge.
    sheet += rule(QStringLiteral("QPushButton[segment=\"first\"]"),
                  QStringLiteral("border-top-right-radius: 0px; border-bottom-right-radius: 0px;"));
    // Without a left border, neighbouring segments share a single 1 px line where two would make 2
    // px. The padding on that side rises from 11 to 12 px to replace the missing border pixel, so
    // the label does not shift.
    sheet += rule(QStringLiteral("QPushButton[segment=\"middle\"]"),
                  QStringLiteral("border-radius: 0px; border-left: none; padding-left: 12px;"));
    sheet += rule(QStringLiteral("QPushButton[segment=\"last\"]"),
                  QStringLiteral("border-top-left-radius: 0px; border-bottom-left-radius: 0px; border-left: none; "
                                 "padding-left: 12px;"));
    sheet += rule(QStringLiteral("QPushButton[checkable=\"true\"]:hover"),
                  QLatin1String("background: ") + css(c.onSurface, kHoverOpacity) + u';');
    // Equal in weight to the checkable rule, so the chosen segment gets its fill because this rule
    // comes later.
    sheet += rule(QStringLiteral("QPushButton:checked"), QLatin1String("background: ") + css(c.secondaryContainer) +
                                                             QLatin1String("; color: ") + css(c.onSecondaryContainer) +
                                                             u';');
    // Has to follow the kind, tone and checked rules, which weigh the same: placed before them, a
    // disabled filled or tonal button would keep its enabled colours.
    sheet += rule(QStringLiteral("QPushButton:disabled"),
                  QLatin1String("background: ") + css(c.onSurface, kDisabledContainerOpacity) +
                      QLatin1String("; color: ") + css(c.onSurface, kDisabledContentOpacity) + u';');
    // Takes the grey fill of the rule above away again for buttons that have no container. The
    // text colour is not set here, so the faded one from that rule stays.
    sheet += rule(
        QStringLiteral("QPushButton[kind=\"text\"]:disabled, QPushButton[flat=\"true\"]:disabled, "
                       "QPushButton[kind=\"outlined\"]:disabled, QPushButton[checkable=\"true\"]:disabled"),
        QLatin1String("background: transparent; border-color: ") + css(c.onSurface, kDisabledContainerOpacity) + u';');
    // Tabs: the label in the primary colour over a 3 px indicator.
    sheet += rule(QStringLiteral("QPushButton[tab=\"true\"]"),
                  QLatin1String("background: transparent; border: none; border-radius: 0px; border-bottom: 3px solid "
                                "transparent; padding: 0px 16px; min-height: 45px; font-weight: 600; color: ") +
                      css(c.onSurfaceVariant) + u';');
    // Tabs are 45 px of content over a 3 px bottom border, 48 px in total. The border is there,
    // transparent, even when the tab is not chosen.
    sheet += rule(QStringLiteral("QPushButton[tab=\"true\"]:hover"),
                  QLatin1String("background: ") + css(c.onSurface, kHoverOpacity) + u';');
    // Follows the hover rule with equal weight, so the chosen tab stays transparent under the
    // pointer. Just the colour of the bottom border changes, which is why choosing a tab moves
    // nothing.
    sheet += rule(QStringLiteral("QPushButton[tab=\"true\"]:checked"),
                  QLatin1String("background: transparent; color: ") + css(c.primary) +
                      QLatin1String("; border-bottom-color: ") + css(c.primary) + u';');
    // List rows drawn as buttons (menus, sheets, settings): full width, text at the start.
    sheet +=
        rule(QStringLiteral("QPushButton[listItem=\"true\"]"),
             QLatin1String("background: transparent; color: ") + css(c.onSurface) +
                 QLatin1String("; border: none; border-radius: 0px; text-align: left; padding: 8px 16px; min-height: "
                               "40px; font-size: ") +
                 px(textStyleMetrics(TextStyle::BodyLarge).pixelSize) + QLatin1String("; font-weight: 400;"));
    sheet += rule(QStringLiteral("QPushButton[listItem=\"true\"]:hover"),
                  QLatin1String("background: ") + css(c.onSurface, kHoverOpacity) + u';');
    // The list row rule weighs as much as QPushButton:disabled and comes later, so without this
    // rule a disabled row would keep its full text colour.
    sheet += rule(QStringLiteral("QPushButton[listItem=\"true\"]:disabled"),
                  QLatin1String("background: transparent; color: ") + css(c.onSurface, kDisabledContentOpacity) + u';');
    return sheet;
}

// Tool buttons and push buttons marked iconButton share one look here. The marked push buttons
// also match the rules of buttonRules, so this group has to come after that one in the sheet.
QString iconButtonRules(const ThemeColors& c) {
    QString sheet;
    // With 8 px of padding on each side a 24 px icon makes a 40 px target, and a radius of half
    // the button's size rounds it to a circle.
    sheet += rule(QStringLiteral("QToolButton, QPushButton[iconButton=\"true\"]"),
                  QLatin1String("background: transparent; border: none; color: ") + css(c.onSurfaceVariant) +
                      QLatin1String("; border-radius: ") + px(kIconButtonSize / 2) + QLatin1String("; padding: 8px;"));
    // Sizes in a style sheet override the widget's own: only the push button's 40 px minimum is undone.
    sheet += rule(QStringLiteral("QPushButton[iconButton=\"true\"]"), QStringLiteral("min-height: 0px;"));
    sheet += rule(QStringLiteral("QToolButton:hover, QPushButton[iconButton=\"true\"]:hover"),
                  QLatin1String("background: ") + css(c.onSurfaceVariant, kHoverOpacity) + u';');
    sheet +=
        rule(QStringLiteral("QPushButton[iconButton=\"true\"]:disabled"), QStringLiteral("background: transparent;"));
    // Follows the hover rule with equal weight, so a button pressed under the pointer shows the
    // stronger layer: 0.10 * 1.2 = 0.12, an alpha of 31 against 20 for hover.
    sheet += rule(QStringLiteral("QToolButton:pressed, QToolButton:checked"),
                  QLatin1String("background: ") + css(c.onSurfaceVariant, kPressedOpacity * 1.2) + u';');
    // Removes the small arrow Qt adds to a tool button that has a menu, and the room it takes.
    sheet += rule(QStringLiteral("QToolButton::menu-indicator"), QStringLiteral("image: none; width: 0px;"));
    // Qt's file dialog packs six tool buttons beside its folder field; at the full 40 px they
    // would keep it wider than the smallest window.
    sheet += rule(QStringLiteral("QFileDialog QToolButton"), QStringLiteral("padding: 2px;"));
    // A small icon button in a 24 px row.
    sheet +=
        rule(QStringLiteral("QToolButton[compact=\"true\"]"), QStringLiteral("padding: 0px; border-radius: 12px;"));
    // A filled icon button (send, accept).
    sheet +=
        rule(QStringLiteral("QToolButton[kind=\"filled\"]"), QLatin1String("background: ") + css(c.primary) + u';');
    // Mixed over the primary colour because the general tool button hover is a translucent layer,
    // which would replace the fill and not darken or lighten it.
    sheet += rule(QStringLiteral("QToolButton[kind=\"filled\"]:hover"),
                  QLatin1String("background: ") + layered(c.primary, c.onPrimary, kHoverOpacity) + u';');
    sheet += rule(QStringLiteral("QToolButton[kind=\"filled\"]:disabled"),
                  QLatin1String("background: ") + css(c.onSurface, kDisabledContainerOpacity) + u';');
    // The floating action button.
    sheet += rule(QStringLiteral("QToolButton[fab=\"true\"]"),
                  QLatin1String("background: ") + css(c.primaryContainer) + QLatin1String("; color: ") +
                      css(c.onPrimaryContainer) + QLatin1String("; border-radius: ") + px(kFabRadius) +
                      QLatin1String("; min-width: ") + px(kFabSize) + QLatin1String("; min-height: ") + px(kFabSize) +
                      QLatin1String("; padding: 0px;"));
    // The property holds a text, not a yes or no: "small" does not match the rule for "true", so
    // the small button gets none of the 56 px minimum sizes above.
    sheet +=
        rule(QStringLiteral("QToolButton[fab=\"small\"]"), QLatin1String("background: ") + css(c.surfaceContainerHigh) +
                                                               QLatin1String("; border-radius: 12px; padding: 0px;"));
    sheet += rule(QStringLiteral("QToolButton[fab=\"small\"]:hover"),
                  QLatin1String("background: ") + layered(c.surfaceContainerHigh, c.primary, kHoverOpacity) + u';');
    sheet +=
        rule(QStringLiteral("QToolButton[fab=\"true\"]:hover"),
             QLatin1String("background: ") + layered(c.primaryContainer, c.onPrimaryContainer, kHoverOpacity) + u';');
    // Keyboard focus only (MaterialStyle sets the property): a ring inside the
    // target, its width taken from the padding so the icon stays put.
    sheet += rule(QStringLiteral("QToolButton[keyboardFocus=\"true\"], "
                                 "QPushButton[iconButton=\"true\"][keyboardFocus=\"true\"]"),
                  QLatin1String("border: 2px solid ") + css(c.secondary) + QLatin1String("; padding: 6px;"));
    // These kinds have no padding to give up for the ring, and the 6 px set above would squeeze
    // their icon. Two attributes outweigh the single one there, so the padding stays at zero
    // whatever the order. A new kind without padding belongs in this list.
    sheet += rule(QStringLiteral("QToolButton[compact=\"true\"][keyboardFocus=\"true\"], "
                                 "QToolButton[fab=\"true\"][keyboardFocus=\"true\"], "
                                 "QToolButton[fab=\"small\"][keyboardFocus=\"true\"]"),
                  QStringLiteral("padding: 0px;"));
    return sheet;
}

QString inputRules(const Theme& theme) {
    const ThemeColors& c = theme.colors;
    // Vertical first, then horizontal, as in CSS. Values derived from these must not turn
    // negative, so the theme has to give at least 1 px vertically and 8 px horizontally. With 12
    // and 16 a field has 12px 16px at rest and 11px 15px in focus; the search field gets 12px 8px.
    const QString padding = px(theme.inputPaddingVertical) + u' ' + px(theme.inputPaddingHorizontal);
    // The focused border is 1 px thicker; the padding gives that pixel back so the text stays put.
    const QString focusPadding = px(theme.inputPaddingVertical - 1) + u' ' + px(theme.inputPaddingHorizontal - 1);
    const QString inputs = QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox");
    QString sheet;
    sheet +=
        rule(inputs, QLatin1String("background: transparent; color: ") + css(c.onSurface) +
                         QLatin1String("; border: 1px solid ") + css(c.outline) + QLatin1String("; border-radius: ") +
                         px(theme.inputRadius) + QLatin1String("; padding: ") + padding +
                         QLatin1String("; selection-background-color: ") + css(c.primaryContainer) +
                         QLatin1String("; selection-color: ") + css(c.onPrimaryContainer) +
                         QLatin1String("; font-size: ") + px(textStyleMetrics(TextStyle::BodyLarge).pixelSize) + u';');
    // Obscured text shows bullets (U+2022).
    sheet += rule(QStringLiteral("QLineEdit"), QStringLiteral("lineedit-password-character: 8226;"));
    // Comes before the focus rule, which weighs the same: a focused field under the pointer keeps
    // its primary border.
    sheet += rule(QStringLiteral("QLineEdit:hover, QPlainTextEdit:hover, QTextEdit:hover, QComboBox:hover"),
                  QLatin1String("border-color: ") + css(c.onSurface) + u';');
    sheet +=
        rule(QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus"),
             QLatin1String("border: 2px solid ") + css(c.primary) + QLatin1String("; padding: ") + focusPadding + u';');
    sheet += rule(QStringLiteral("QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QComboBox:disabled"),
                  QLatin1String("border-color: ") + css(c.onSurface, kDisabledContainerOpacity) +
                      QLatin1String("; color: ") + css(c.onSurface, kDisabledContentOpacity) + u';');
    // Last of the equally weighted border colours, so the error colour also shows on a hovered or
    // focused field. It changes the colour alone; in focus the 2 px width and the reduced padding
    // stay.
    sheet += rule(QStringLiteral("QLineEdit[error=\"true\"]"), QLatin1String("border-color: ") + css(c.error) + u';');
    // The search field of a list: filled, no outline, also when focused. (A radius
    // above half the height would draw square corners: the padding keeps it tall.)
    sheet +=
        rule(QStringLiteral("QLineEdit[filledSearch=\"true\"], QLineEdit[filledSearch=\"true\"]:focus, "
                            "QLineEdit[filledSearch=\"true\"]:hover"),
             QLatin1String("border: 1px solid transparent; border-radius: ") + px(theme.inputRadius) +
                 QLatin1String("; background: ") + css(c.surfaceContainerHighest, 0.5) + QLatin1String("; padding: ") +
                 px(theme.inputPaddingVertical) + u' ' + px(theme.inputPaddingHorizontal - 8) + u';');
    // Without an edge of its own the drop-down part looks like part of the field, inside the one
    // outline.
    sheet += rule(QStringLiteral("QComboBox::drop-down"), QStringLiteral("border: none; width: 40px;"));
    sheet += rule(QStringLiteral("QComboBox::down-arrow"), QStringLiteral("image: none; width: 0px; height: 0px;"));
    // The popup's list is reached as a descendant of its combo box. With two type names the
    // selector outweighs the list view rule in surfaceRules, whose transparent background would
    // otherwise leave the popup without a surface.
    sheet +=
        rule(QStringLiteral("QComboBox QAbstractItemView"),
             QLatin1String("background: ") + css(c.surfaceContainer) +
                 QLatin1String("; border: none; padding: 8px 0px; selection-background-color: ") +
                 css(c.secondaryContainer) + QLatin1String("; selection-color: ") + css(c.onSecondaryContainer) + u';');
    // Text that only shows (posts, bubbles) is not an input.
    sheet +=
        rule(QStringLiteral("QTextBrowser"), QStringLiteral("border: none; padding: 0px; background: transparent;"));
    return sheet;
}

// A type selector also matches subclasses, so rules for plain types such as QDialog or QScrollArea
// reach far. Exceptions are made with object names, properties or a parent in the selector, which
// weigh more.
QString surfaceRules(const Theme& theme) {
    const ThemeColors& c = theme.colors;
    QString sheet;
    // Matches by object name: a widget needs the name "page" to get the page colour.
    sheet += rule(QStringLiteral("QWidget#page"), QLatin1String("background: ") + css(pageBackground(theme)) + u';');
    sheet += rule(QStringLiteral("QToolTip"), QLatin1String("background: ") + css(c.inverseSurface) +
                                                  QLatin1String("; color: ") + css(c.inverseOnSurface) +
                                                  QLatin1String("; border: none; border-radius: 4px; padding: 4px "
                                                                "8px; font-size: 12px;"));
    // Dialogs on their surface container.
    sheet += rule(QStringLiteral("QDialog"), QLatin1String("background: ") + css(c.surfaceContainerHigh) + u';');
    // Rounds just the dialogs marked with the surface property; the rest keep square corners on
    // the same background.
    sheet += rule(QStringLiteral("QDialog[surface=\"dialog\"]"),
                  QLatin1String("border-radius: ") + px(kDialogRadius) + u';');
    // A scroll area fills its content with the page colour: on a surface of its own it takes that surface.
    sheet += rule(QStringLiteral("QDialog QScrollArea, QDialog QScrollArea > QWidget > QWidget, "
                                 "QWidget#bottomSheetPanel QScrollArea > QWidget, "
                                 "QWidget#bottomSheetPanel QScrollArea > QWidget > QWidget"),
                  QStringLiteral("background: transparent;"));
    // The key flows' frame as a dialog: clipped to a 20 px radius.
    sheet += rule(QStringLiteral("QWidget#keyFlowFrame[shape=\"dialog\"]"),
                  QLatin1String("border-radius: 20px; background: ") + css(c.surfaceContainerHigh) + u';');
    // Sheets rise from the bottom on the low surface container.
    sheet +=
        rule(QStringLiteral("QWidget#bottomSheetPanel, QWidget#actionSheetPanel"),
             QLatin1String("background: ") + css(c.surfaceContainerLow) + QLatin1String("; border-top-left-radius: ") +
                 px(theme.cardRadius) + QLatin1String("; border-top-right-radius: ") + px(theme.cardRadius) + u';');
    // Dividers: 1 px in the outline-variant colour.
    sheet += rule(QStringLiteral("QFrame#divider"),
                  QLatin1String("background: ") + css(c.outlineVariant) + QLatin1String("; border: none;"));
    sheet += rule(QStringLiteral("QFrame#card"), QLatin1String("background: ") + css(c.surfaceContainerLow) +
                                                     QLatin1String("; border-radius: ") + px(theme.cardRadius) + u';');
    // Snackbar: a short notice at the bottom.
    sheet += rule(QStringLiteral("QLabel#shortNotice, QLabel[role=\"notice\"], QWidget[role=\"snackbar\"]"),
                  QLatin1String("background: ") + css(c.inverseSurface) + QLatin1String("; color: ") +
                      css(c.inverseOnSurface) + QLatin1String("; border-radius: ") + px(kSnackbarRadius) +
                      QLatin1String("; font-size: 14px;"));
    // Kept apart from the rule above because a notice label pads its own text, while a snackbar is
    // a container whose children carry the padding.
    sheet += rule(QStringLiteral("QLabel#shortNotice, QLabel[role=\"notice\"]"), QStringLiteral("padding: 14px 16px;"));
    // The snackbar's child labels are set here so that they do not bring the ordinary text colour
    // onto the inverse surface.
    sheet += rule(
        QStringLiteral("QWidget[role=\"snackbar\"] QLabel"),
        QLatin1String("background: transparent; color: ") + css(c.inverseOnSurface) + QLatin1String("; padding: 0px;"));
    // The parent in the selector makes this outweigh a rule with a single attribute or state. The
    // action therefore keeps the inverse primary text on a transparent background even if the
    // button is also marked as tonal or text, although buttonRules comes later in the sheet.
    sheet += rule(QStringLiteral("QWidget[role=\"snackbar\"] QPushButton"),
                  QLatin1String("background: transparent; color: ") + css(c.inversePrimary) +
                      QLatin1String("; padding: 0px 8px;"));
    // Banner: a lasting state above the content, with at most one action.
    sheet += rule(QStringLiteral("*[role=\"banner\"]"), QLatin1String("background: ") + css(c.surfaceContainerHigh) +
                                                            QLatin1String("; border: none; border-bottom: 1px solid ") +
                                                            css(c.outlineVariant) + u';');
    // Texts in colour roles.
    sheet += rule(QStringLiteral("QLabel#error, *[role=\"error\"]"),
                  QLatin1String("color: ") + css(c.error) + QLatin1String("; font-size: 12px;"));
    // typeRules ends the sheet with rules as heavy as the role selector here, so a caption that
    // also has a textStyle takes its size from that. A label matched by the object name smallLabel
    // outweighs them and stays at 12 px.
    sheet += rule(QStringLiteral("*[role=\"caption\"], QLabel#smallLabel"),
                  QLatin1String("color: ") + css(c.onSurfaceVariant) + QLatin1String("; font-size: 12px;"));
    // Sets the colour alone, so the size is left to the font or to a textStyle.
    sheet += rule(QStringLiteral("*[role=\"secondary\"]"), QLatin1String("color: ") + css(c.onSurfaceVariant) + u';');
    sheet +=
        rule(QStringLiteral("QLabel[role=\"fieldLabel\"]"), QLatin1String("color: ") + css(c.onSurfaceVariant) +
                                                                QLatin1String("; font-size: 12px; padding: 0px 4px;"));
    sheet += rule(QStringLiteral("*[role=\"supporting\"]"), QLatin1String("color: ") + css(c.onSurfaceVariant) +
                                                                QLatin1String("; font-size: 12px; padding: 0px 16px;"));
    // Progress and scrolling.
    sheet += rule(QStringLiteral("QProgressBar"), QLatin1String("background: ") + css(c.surfaceContainerHighest) +
                                                      QLatin1String("; border: none; border-radius: 2px;"));
    // The filled part repeats the bar's 2 px radius, as the bar does not round its chunk for it.
    sheet += rule(QStringLiteral("QProgressBar::chunk"),
                  QLatin1String("background: ") + css(c.primary) + QLatin1String("; border-radius: 2px;"));
    sheet += rule(QStringLiteral("QScrollBar:vertical"),
                  QStringLiteral("background: transparent; width: 8px; margin: 0px; border: none;"));
    sheet += rule(QStringLiteral("QScrollBar:horizontal"),
                  QStringLiteral("background: transparent; height: 8px; margin: 0px; border: none;"));
    // One rule serves both directions: min-height holds for the vertical bar and min-width for the
    // horizontal one. Without them the handle would shrink to almost nothing beside very long
    // content. The 4 px radius is half the bar's 8 px.
    sheet += rule(QStringLiteral("QScrollBar::handle"),
                  QLatin1String("background: ") + css(c.outlineVariant) +
                      QLatin1String("; border-radius: 4px; min-height: 32px; min-width: 32px;"));
    sheet += rule(QStringLiteral("QScrollBar::handle:hover"), QLatin1String("background: ") + css(c.outline) + u';');
    // Removes the arrow buttons at the ends and the fill of the track, so the handle is what
    // remains visible.
    sheet += rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, "
                                 "QScrollBar::sub-page"),
                  QStringLiteral("background: none; border: none; width: 0px; height: 0px;"));
    sheet += rule(QStringLiteral("QScrollArea"), QStringLiteral("background: transparent; border: none;"));
    sheet += rule(QStringLiteral("QListView, QListWidget, QTreeView"),
                  QLatin1String("background: transparent; border: none; color: ") + css(c.onSurface) + u';');
    // Items of plain lists: Material's list item padding and state layers.
    sheet += rule(QStringLiteral("QListWidget::item"),
                  QLatin1String("padding: 8px 16px; border: none; color: ") + css(c.onSurface) + u';');
    sheet += rule(QStringLiteral("QListWidget::item:hover"),
                  QLatin1String("background: ") + css(c.onSurface, kHoverOpacity) + u';');
    // Follows the hover rule with equal weight, so a selected row keeps its colour under the
    // pointer.
    sheet += rule(QStringLiteral("QListWidget::item:selected"),
                  QLatin1String("background: ") + css(c.secondaryContainer) + QLatin1String("; color: ") +
                      css(c.onSecondaryContainer) + u';');
    // Menus on their surface container.
    sheet += rule(QStringLiteral("QMenu"), QLatin1String("background: ") + css(c.surfaceContainer) +
                                               QLatin1String("; color: ") + css(c.onSurface) +
                                               QLatin1String("; border: none; border-radius: 4px; padding: 8px 0px;"));
    sheet += rule(QStringLiteral("QMenu::item"), QStringLiteral("padding: 10px 24px 10px 12px; font-size: 14px;"));
    // In a menu the selected entry is the one under the pointer or reached with the arrow keys,
    // hence the hover layer. It is mixed over the menu's own surfaceContainer, so a change of the
    // menu's background has to be made here too.
    sheet += rule(QStringLiteral("QMenu::item:selected"),
                  QLatin1String("background: ") + layered(c.surfaceContainer, c.onSurface, kHoverOpacity) + u';');
    sheet += rule(QStringLiteral("QMenu::item:disabled"),
                  QLatin1String("color: ") + css(c.onSurface, kDisabledContentOpacity) + u';');
    sheet += rule(QStringLiteral("QMenu::separator"),
                  QLatin1String("height: 1px; margin: 8px 0px; background: ") + css(c.outlineVariant) + u';');
    sheet += rule(QStringLiteral("QMenu::indicator"), QStringLiteral("width: 18px; height: 18px; padding-left: 8px;"));
    sheet += rule(QStringLiteral("QSlider::groove:horizontal"),
                  QLatin1String("height: 4px; border-radius: 2px; background: ") + css(c.secondaryContainer) + u';');
    // The sub-page is the part before the handle. It has the groove's height and radius, so the
    // two read as one line that changes colour at the handle.
    sheet += rule(QStringLiteral("QSlider::sub-page:horizontal"),
                  QLatin1String("height: 4px; border-radius: 2px; background: ") + css(c.primary) + u';');
    // The handle is taller than the 4 px groove, and the negative margins let it reach beyond: 4 +
    // 6 + 6 = 16 px. Half of that as radius makes it a circle. A new groove height needs new
    // margins.
    sheet += rule(QStringLiteral("QSlider::handle:horizontal"),
                  QLatin1String("width: 16px; height: 16px; margin: -6px 0px; border-radius: 8px; background: ") +
                      css(c.primary) + u';');
    return sheet;
}

// Most of these rules match object names, so a widget has to carry exactly that name to be styled.
QString conversationRules(const Theme& theme) {
    const ThemeColors& c = theme.colors;
    QString sheet;
    // Message bubbles: own ones in the primary container, others on the lowest surface (white).
    // White on the near-white page needs an outline to be seen at all.
    sheet +=
        rule(QStringLiteral("QFrame#bubble"), QLatin1String("background: ") + css(c.surfaceContainerLowest) +
                                                  QLatin1String("; border: 1px solid ") + css(c.outlineVariant) +
                                                  QLatin1String("; border-radius: ") + px(theme.cardRadius) + u';');
    // The attribute adds to the weight of the object name, so this overrides the general bubble
    // rule. Own bubbles need no outline, since their fill sets them off from the page.
    sheet += rule(QStringLiteral("QFrame#bubble[mine=\"true\"]"),
                  QLatin1String("background: ") + css(c.primaryContainer) + QLatin1String("; color: ") +
                      css(c.onPrimaryContainer) + QLatin1String("; border: none;"));
    // The timeline's date chips and unread divider.
    sheet += rule(QStringLiteral("QLabel#timelineDateChip"),
                  QLatin1String("background: ") + css(c.surfaceContainerHigh) + QLatin1String("; color: ") +
                      css(c.onSurfaceVariant) + QLatin1String("; border-radius: 12px; padding: 4px 12px; font-size: ") +
                      px(textStyleMetrics(TextStyle::LabelMedium).pixelSize) + QLatin1String("; font-weight: 500;"));
    // The top border is the dividing line itself, with the text 4 px below it.
    sheet += rule(QStringLiteral("QLabel#timelineUnreadDivider"),
                  QLatin1String("color: ") + css(c.primary) + QLatin1String("; border-top: 1px solid ") +
                      css(c.outlineVariant) + QLatin1String("; padding-top: 4px; font-size: ") +
                      px(textStyleMetrics(TextStyle::LabelLarge).pixelSize) + QLatin1String("; font-weight: 500;"));
    // A count badge.
    sheet += rule(QStringLiteral("QLabel#timeline-unread-count"),
                  QLatin1String("background: ") + css(c.error) + QLatin1String("; color: ") + css(c.onError) +
                      QLatin1String("; border-radius: 8px; padding: 0px 4px; min-height: 16px; max-height: 16px; "
                                    "min-width: 8px; font-size: 11px; font-weight: 500;"));
    // Black and white are fixed here and do not follow the theme.
    sheet += rule(QStringLiteral("QWidget#imageViewer"), QStringLiteral("background: black;"));
    sheet += rule(QStringLiteral("QWidget#imageViewer QLabel"), QStringLiteral("color: white;"));
    // A bubble's hover tools: one quiet pill of small icon buttons.
    sheet += rule(QStringLiteral("QWidget#bubbleTools"), QLatin1String("background: ") + css(c.surfaceContainerHigh) +
                                                             QLatin1String("; border-radius: 16px;"));
    // Minimum and maximum are equal, which fixes the button at 28 px, and a 14 px radius makes it
    // a circle. The rule weighs as much as the keyboard focus rule and comes later in the sheet,
    // so the padding stays at zero while the ring shows.
    sheet += rule(QStringLiteral("QToolButton[bubbleTool=\"true\"]"),
                  QStringLiteral("border-radius: 14px; min-width: 28px; min-height: 28px; max-width: 28px; "
                                 "max-height: 28px; padding: 0px;"));
    return sheet;
}

}  // namespace

// MaterialStyle paints from these roles: Highlight for checked boxes and the switch's track when
// on, HighlightedText for its handle, Dark and AlternateBase for the switch when off,
// PlaceholderText for empty boxes and arrows. A role changed here changes those controls as well
// as Qt's own use of it.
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
    // setColor without a group writes the Active, Inactive and Disabled groups at once. The
    // disabled text colours therefore come after the general ones, which would otherwise overwrite
    // them.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QColor disabled = color(c.onSurface);
        disabled.setAlphaF(float(kDisabledContentOpacity));
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

// The order of the groups is part of the result. iconButtonRules has to follow buttonRules,
// because marked push buttons match both, and the bubble tools in conversationRules rely on coming
// after the icon button rules.
QString themeStyleSheet(const Theme& theme) {
    QString sheet;
    sheet += surfaceRules(theme);
    sheet += buttonRules(theme.colors);
    sheet += iconButtonRules(theme.colors);
    sheet += inputRules(theme);
    sheet += conversationRules(theme);
    // Last, so that a text role wins over a widget kind's own size.
    sheet += typeRules();
    return sheet;
}

// Fonts are registered before the font is built, so that the family named here can be found. An
// empty family in the theme selects kTextFontFamily.
QFont themeFont(const Theme& theme) {
    registerApplicationFonts();
    QFont font;
    const QString family = theme.textFontFamily.isEmpty() ? QString(kTextFontFamily) : theme.textFontFamily;
    // Symbols and emoji come from the family's substitutes (registerApplicationFonts).
    font.setFamilies({family});
    // The size is in pixels, like those in the sheet, so it does not depend on the screen's point
    // scaling. It holds for widgets that no rule gives a size.
    font.setPixelSize(textStyleMetrics(TextStyle::BodyMedium).pixelSize);
    return font;
}

// Can be called again to change the theme: palette, font and sheet are replaced, while the style
// object stays.
void applyTheme(const Theme& theme) {
    // The style first: setting a style re-polishes the palette.
    // (With a style sheet set, the application's style is the sheet's wrapper around ours.)
    static bool styled = false;
    // QApplication owns the style and deletes the old one when another is set, and the event
    // filter in the icon buttons would go with it. The buttons would still carry the mark that
    // they are tracked, so a new MaterialStyle would not hook them again and their focus ring
    // would stop working.
    if (!styled) {
        QApplication::setStyle(new MaterialStyle);
        styled = true;
    }
    // Reaches what the sheet does not colour, such as the check boxes and switches that
    // MaterialStyle paints.
    QApplication::setPalette(themePalette(theme));
    QApplication::setFont(themeFont(theme));
    // setStyleSheet is not static like the calls above, so it needs the application object; if
    // that is not a QApplication, the sheet is left out. It comes last because it restyles the
    // widgets, which then already have the new palette and font.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(themeStyleSheet(theme));
}

}  // namespace tarvo
