#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <initializer_list>
#include <optional>

#include "tarvo_messenger/theme/material_icons.h"

class QAbstractButton;
class QBoxLayout;
class QComboBox;
class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace tarvo {

// The four Material buttons. A QPushButton without a kind is filled.
enum class ButtonKind { Filled, Tonal, Outlined, Text };

// Spacing on the 4 px grid, in logical pixels.
inline constexpr int kPageMargin = 16;
inline constexpr int kDialogPadding = 24;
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

// A divider, 1 px in the outline-variant colour.
QFrame* makeDivider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal);

// Dialog surfaces: the surface colour and 24 px padding on layout, and the
// headline's style on title.
void styleDialog(QDialog* dialog, QBoxLayout* layout, QLabel* headline);
// The action row of a dialog: right-aligned in the given order, so the
// confirming action goes last.
QHBoxLayout* dialogActions(std::initializer_list<QPushButton*> buttons);

}  // namespace tarvo
