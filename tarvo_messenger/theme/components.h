#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <initializer_list>
#include <optional>

#include "tarvo_messenger/theme/dialog_action_row.h"
#include "tarvo_messenger/theme/material_icons.h"

class QAbstractButton;
class QBoxLayout;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QWidget;

namespace tarvo {

// The four Material buttons. A QPushButton without a kind is filled.
enum class ButtonKind { Filled, Tonal, Outlined, Text };

// Spacing on the 4 px grid, in logical pixels.
inline constexpr int kPageMargin = 16;
inline constexpr int kDialogPadding = 24;
// Material's widest dialog; narrower over a narrower window.
inline constexpr int kDialogMaxWidth = 560;
// The widest a page's column of text and fields grows on a wide window; lines longer read badly.
inline constexpr int kPageMaxWidth = 840;
inline constexpr int kIconSize = 24;
inline constexpr int kIconButtonSize = 40;
inline constexpr int kButtonHeight = 40;
// A button's 18 px icon in a box that adds the gap before its label (the style adds 4 px of its own).
inline constexpr QSize kButtonIconBox{18 + 4, 18};

// The kind's name as the style sheet selects it ("tonal").
QString buttonKindName(ButtonKind kind);
// Gives the button the kind's look; with an icon, the icon takes the kind's content colour.
void setButtonKind(QAbstractButton* button, ButtonKind kind, std::optional<Icon> icon = std::nullopt);
// A push button of the kind.
QPushButton* makeButton(ButtonKind kind, const QString& text, QWidget* parent);

// Joins checkable buttons, in order, into one segmented button: the outer
// ends rounded, the inner borders shared.
void joinSegments(const QList<QAbstractButton*>& segments);

// A standard icon button: the icon at 24 px in a 40 px target, its tooltip as
// its accessible name, the tooltip in the current language (tooltipKey is a
// localisation key, followed on language changes).
QToolButton* makeIconButton(Icon icon, const char* tooltipKey, const QString& objectName, QWidget* parent);
// Sets an icon button's tooltip and accessible name together.
void setIconButtonTooltip(QToolButton* button, const QString& tooltip);

// A drop-down field: an outlined field with the drop-down arrow at its end.
QComboBox* makeDropDown(QWidget* parent);

// The label above a text field, tied to it for the keyboard and for screen readers.
QLabel* makeFieldLabel(const QString& text, QWidget* field, QWidget* parent);

// The object name of a page's column of content (limitPageWidth, CentredColumn)
// unless it has its own.
inline constexpr char kPageColumnName[] = "pageColumn";
// Keeps a scrolled page's content within kPageMaxWidth, centred on a wider window.
void limitPageWidth(QScrollArea* scroll);

// A divider, 1 px in the outline-variant colour.
QFrame* makeDivider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal);

// Dialog surfaces: a frameless window on the rounded surface container
// (makeDialogSurface), 24 px padding on layout, and the headline's style on
// title. The dialog is never wider than kDialogMaxWidth
// nor than the window it opens over; its text and action row wrap instead.
void styleDialog(QDialog* dialog, QBoxLayout* layout, QLabel* headline);
// The width a styled dialog opens with when its content asks for less (its
// wrapped text would otherwise set it); still within its limit.
void preferDialogWidth(QDialog* dialog, int width);
// The widest a dialog may be over its window as the window is now.
int dialogWidthLimit(const QDialog* dialog);
// Qt's own dialogs (the file dialog) size themselves for a desktop screen:
// this opens one within the window it opens over, kDialogPadding from its
// edges, never below the dialog's own minimum; its drop-downs elide.
void fitWithinWindow(QDialog* dialog);
// The action row of a dialog: right-aligned in the given order, so the
// confirming action goes last; it wraps when the dialog is too narrow
// (DialogActionRow). More buttons can be added with addWidget.
DialogActionRow* dialogActions(std::initializer_list<QPushButton*> buttons);

}  // namespace tarvo
