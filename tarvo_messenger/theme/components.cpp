#include "tarvo_messenger/theme/components.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The style sheet draws a styled field's arrow only from an image file; the
// field draws its arrow itself, from the icon font, over the room the sheet keeps.
class DropDownField : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        QPainter painter(this);
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        const QRect arrow(width() - kIconButtonSize, (height() - kIconSize) / 2, kIconSize, kIconSize);
        materialIcon(Icon::ArrowDropDown).paint(&painter, arrow, Qt::AlignCenter, mode);
    }
};

IconTone contentTone(ButtonKind kind) {
    switch (kind) {
        case ButtonKind::Filled:
            return IconTone::OnPrimary;
        case ButtonKind::Tonal:
            return IconTone::OnSurface;
        case ButtonKind::Outlined:
        case ButtonKind::Text:
            return IconTone::Primary;
    }
    return IconTone::Primary;
}

}  // namespace

QString buttonKindName(ButtonKind kind) {
    switch (kind) {
        case ButtonKind::Filled:
            return QStringLiteral("filled");
        case ButtonKind::Tonal:
            return QStringLiteral("tonal");
        case ButtonKind::Outlined:
            return QStringLiteral("outlined");
        case ButtonKind::Text:
            return QStringLiteral("text");
    }
    return {};
}

void setButtonKind(QAbstractButton* button, ButtonKind kind, std::optional<Icon> icon) {
    button->setProperty("kind", buttonKindName(kind));
    if (icon) {
        button->setIcon(materialIcon(*icon, contentTone(kind)));
        button->setIconSize(kButtonIconBox);
    }
    repolish(button);
}

QPushButton* makeButton(ButtonKind kind, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    setButtonKind(button, kind);
    return button;
}

void joinSegments(const QList<QAbstractButton*>& segments) {
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString position = segments.size() == 1       ? QStringLiteral("only")
                                 : i == 0                   ? QStringLiteral("first")
                                 : i + 1 == segments.size() ? QStringLiteral("last")
                                                            : QStringLiteral("middle");
        segments[i]->setProperty("segment", position);
        repolish(segments[i]);
    }
}

QToolButton* makeIconButton(Icon icon, const char* tooltipKey, const QString& objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setProperty("iconButton", true);
    button->setAutoRaise(true);
    button->setIcon(materialIcon(icon));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setFixedSize(kIconButtonSize, kIconButtonSize);
    if (tooltipKey)
        l10n::followLanguage(button, [button, tooltipKey] { setIconButtonTooltip(button, l10n::tr(tooltipKey)); });
    return button;
}

void setIconButtonTooltip(QToolButton* button, const QString& tooltip) {
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
}

QComboBox* makeDropDown(QWidget* parent) {
    return new DropDownField(parent);
}

QLabel* makeFieldLabel(const QString& text, QWidget* field, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("role", QStringLiteral("fieldLabel"));
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

QFrame* makeDivider(QWidget* parent, Qt::Orientation orientation) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFrameShape(QFrame::NoFrame);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    line->setAttribute(Qt::WA_StyledBackground);
    return line;
}

void styleDialog(QDialog* dialog, QBoxLayout* layout, QLabel* headline) {
    dialog->setProperty("surface", QStringLiteral("dialog"));
    dialog->setAttribute(Qt::WA_StyledBackground);
    repolish(dialog);
    if (layout) {
        layout->setContentsMargins(kDialogPadding, kDialogPadding, kDialogPadding, kDialogPadding);
        layout->setSpacing(16);
    }
    if (headline) {
        headline->setObjectName(headline->objectName().isEmpty() ? QStringLiteral("dialogHeadline")
                                                                 : headline->objectName());
        headline->setWordWrap(true);
        setTextStyle(headline, TextStyle::HeadlineSmall);
    }
}

QHBoxLayout* dialogActions(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    for (QPushButton* button : buttons) row->addWidget(button);
    return row;
}

}  // namespace tarvo
