#include "tarvo_messenger/theme/components.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/dialog_action_row.h"
#include "tarvo_messenger/theme/dialog_surface.h"
#include "tarvo_messenger/theme/fitting_scroll_area.h"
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

constexpr char kPreferredWidth[] = "preferredDialogWidth";
constexpr char kFitted[] = "dialogWidthFitted";
// Kept free above and below a dialog over a low window, so it reads as a dialog, not a page.
constexpr int kDialogEdgeMargin = 24;

// Sizes a dialog each time it is shown, once its widgets exist and the
// window it opens over has its size.
class FitOnShow : public QObject {
public:
    FitOnShow(QDialog* dialog, void (*fit)(QDialog*)) : QObject(dialog), m_fit(fit) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) m_fit(static_cast<QDialog*>(watched));
        return false;
    }

private:
    void (*m_fit)(QDialog*);
};

// Fits a styled dialog to its width limit: the limit follows the window it
// opens over, and a top-level dialog takes the height its wrapped text and
// actions need at that width (the window's own size adjustment measures the
// height at the unlimited width).
void fitToWidthLimit(QDialog* dialog) {
    const int limit = dialogWidthLimit(dialog);
    dialog->setMaximumWidth(limit);
    QLayout* layout = dialog->layout();
    if (!dialog->isWindow() || !layout) return;
    // A size the dialog set itself is kept where it fits.
    const bool sized = dialog->testAttribute(Qt::WA_Resized);
    const int preferred =
        sized ? dialog->width() : std::max(dialog->sizeHint().width(), dialog->property(kPreferredWidth).toInt());
    const int width = std::clamp(preferred, dialog->minimumWidth(), limit);
    // Scrolled bodies measure their content at the width they will have.
    for (auto* body : dialog->findChildren<FittingScrollArea*>()) body->setContentWidth(width - 2 * kDialogPadding);
    layout->invalidate();
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : dialog->sizeHint().height();
    if (sized) height = std::max(height, dialog->height());
    // Over a low window the dialog shrinks as far as its content allows (a scrolled list, a long form).
    const QWidget* parent = dialog->parentWidget();
    if (parent && parent->window() != dialog) {
        const int least = layout->hasHeightForWidth() ? layout->totalMinimumHeightForWidth(width)
                                                      : layout->totalMinimumSize().height();
        height = std::min(height, std::max(parent->window()->height() - 2 * kDialogEdgeMargin, least));
    }
    dialog->resize(width, height);
}

// Fits a dialog Qt builds itself (the file dialog) within its window.
void fitQtDialog(QDialog* dialog) {
    const QWidget* parent = dialog->parentWidget();
    if (!parent) return;
    // Its drop-downs (the file dialog's folder and type) would keep their
    // longest entry's width; elided, their row fits a narrow window.
    for (QComboBox* box : dialog->findChildren<QComboBox*>()) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(6);
    }
    // The file dialog fixes its tool buttons' least size from the desktop's metrics.
    for (QToolButton* button : dialog->findChildren<QToolButton*>()) button->setMinimumSize(0, 0);
    if (QLayout* layout = dialog->layout()) layout->activate();
    const QSize room = parent->window()->size() - QSize(2 * kDialogPadding, 2 * kDialogPadding);
    dialog->resize(dialog->sizeHint().boundedTo(room).expandedTo(dialog->minimumSizeHint()));
}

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

void limitPageWidth(QScrollArea* scroll) {
    if (scroll->widget()->objectName().isEmpty()) scroll->widget()->setObjectName(QString::fromLatin1(kPageColumnName));
    scroll->widget()->setMaximumWidth(kPageMaxWidth);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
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
    makeDialogSurface(dialog);
    repolish(dialog);
    if (layout) {
        layout->setContentsMargins(kDialogPadding, kDialogPadding, kDialogPadding, kDialogPadding);
        layout->setSpacing(16);
    }
    if (!dialog->property(kFitted).toBool()) {
        dialog->setProperty(kFitted, true);
        dialog->installEventFilter(new FitOnShow(dialog, fitToWidthLimit));
    }
    if (headline) {
        headline->setObjectName(headline->objectName().isEmpty() ? QStringLiteral("dialogHeadline")
                                                                 : headline->objectName());
        headline->setWordWrap(true);
        setTextStyle(headline, TextStyle::HeadlineSmall);
    }
}

void preferDialogWidth(QDialog* dialog, int width) {
    dialog->setProperty(kPreferredWidth, width);
}

int dialogWidthLimit(const QDialog* dialog) {
    const QWidget* parent = dialog->parentWidget();
    const QWidget* host = parent ? parent->window() : nullptr;
    return host ? std::min(kDialogMaxWidth, host->width()) : kDialogMaxWidth;
}

void fitWithinWindow(QDialog* dialog) {
    dialog->installEventFilter(new FitOnShow(dialog, fitQtDialog));
}

DialogActionRow* dialogActions(std::initializer_list<QPushButton*> buttons) {
    auto* row = new DialogActionRow;
    for (QPushButton* button : buttons) row->addWidget(button);
    return row;
}

}  // namespace tarvo
