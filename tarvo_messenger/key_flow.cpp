/*
 * Provides the shell and the input fields for modal forms. showKeyFlow fits a dialog to its
 * window, as a full page or a fixed-size box, and waits in openDialog until it finishes or is
 * destroyed. Inside, the frame watches the host window and switches shape when that is resized,
 * and the dialog's busy flag locks both the frame's buttons and rejection. Fields keep their own
 * error, and validateKeyForm checks them together and brings the first bad one into view.
 */
#include "tarvo_messenger/key_flow.h"

#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "message_pipeline/async/completion.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QSize kCompactLimit{700, 600};
constexpr QSize kDialogSize{580, 720};
constexpr int kDialogMargin = 24;
constexpr int kActionMargin = 16;
constexpr int kFieldGap = 16;
constexpr int kMaxErrorLines = 3;
constexpr double kRevealAlignment = 0.3;
constexpr int kRevealMs = 120;
}  // namespace

// Either side falling short is enough: 1200 by 599 is compact, while exactly 700 by 600 is not.
bool isCompactWindow(QSize windowSize) {
    return windowSize.width() < kCompactLimit.width() || windowSize.height() < kCompactLimit.height();
}

// Waits without a nested event loop, since open returns at once. The outcome is shared by both
// handlers and the coroutine, so it survives whichever goes first. A dialog destroyed without
// finishing leaves the result at Rejected, and the dialog is not touched after the wait, so it may
// be gone by then.
QCoro::Task<int> openDialog(QDialog* dialog) {
    struct Outcome {
        Completion done;
        int result = QDialog::Rejected;
    };
    auto outcome = std::make_shared<Outcome>();
    QObject::connect(dialog, &QDialog::finished, dialog, [outcome](int result) {
        outcome->result = result;
        outcome->done.complete();
    });
    QObject::connect(dialog, &QObject::destroyed, [outcome] { outcome->done.complete(); });
    dialog->open();
    co_await outcome->done.wait();
    co_return outcome->result;
}

// A null host window is allowed: no filter is installed and the frame stays in its page shape.
KeyFlowFrame::KeyFlowFrame(QWidget* hostWindow, QWidget* parent) : QWidget(parent), m_hostWindow(hostWindow) {
    setObjectName(u"keyFlowFrame"_s);
    setAttribute(Qt::WA_StyledBackground);
    m_back = makeIconButton(Icon::ArrowBack, "key_back", u"keyFlowBack"_s, this);
    m_title = new QLabel(this);
    m_title->setObjectName(u"keyFlowTitle"_s);
    setTextStyle(m_title, TextStyle::TitleLarge);
    // Ignoring the size hint keeps a long title from forcing the frame wider.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(u"keyFlowProgress"_s);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(2);
    m_progress->hide();
    m_action = new QPushButton(this);
    m_action->setObjectName(u"keyFlowAction"_s);
    m_action->hide();

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 12, 4, 12);
    bar->setSpacing(4);
    bar->addWidget(m_back);
    bar->addWidget(m_title, 1);
    m_bodyLayout = new QVBoxLayout;
    auto* actionRow = new QHBoxLayout;
    actionRow->setContentsMargins(kActionMargin, 0, kActionMargin, kActionMargin);
    actionRow->addWidget(m_action);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(bar);
    column->addWidget(m_progress);
    column->addLayout(m_bodyLayout, 1);
    column->addLayout(actionRow);

    connect(m_back, &QToolButton::clicked, this, &KeyFlowFrame::backRequested);
    connect(m_action, &QPushButton::clicked, this, &KeyFlowFrame::actionTriggered);
    if (m_hostWindow) m_hostWindow->installEventFilter(this);
    updateShape();
}

// Shortens the title to the label's width at the time of the call, but to no less than 200 pixels,
// because a label not yet laid out has no useful width. The tooltip keeps the full text.
void KeyFlowFrame::setTitle(const QString& title) {
    m_title->setToolTip(title);
    m_title->setText(m_title->fontMetrics().elidedText(title, Qt::ElideRight, std::max(m_title->width(), 200)));
}

void KeyFlowFrame::setBody(QWidget* body) {
    body->setParent(this);
    m_bodyLayout->addWidget(body);
}

// The action button is enabled only when the frame is not busy and the action itself is allowed.
// Both setters store their half and combine it with the other, so their order does not matter:
// allowing the action while busy takes effect when busy ends.
void KeyFlowFrame::setBusy(bool busy) {
    m_busy = busy;
    m_back->setEnabled(!busy);
    m_action->setEnabled(!busy && m_actionEnabled);
    m_progress->setVisible(busy);
}

void KeyFlowFrame::setAction(std::optional<QString> label) {
    m_action->setVisible(label.has_value());
    m_action->setText(label.value_or(QString()));
}

void KeyFlowFrame::setActionEnabled(bool enabled) {
    m_actionEnabled = enabled;
    m_action->setEnabled(!m_busy && enabled);
}

// Only observes: the base class lets the event go on to the window. The window already has its new
// size when the resize event arrives.
bool KeyFlowFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_hostWindow && event->type() == QEvent::Resize) updateShape();
    return QWidget::eventFilter(watched, event);
}

// The fixed size of the dialog shape pins both minimum and maximum, so the page shape must release
// both before the frame can grow again. Qt does not match style sheet selectors anew when a
// property changes, hence the unpolish and polish at the end.
void KeyFlowFrame::updateShape() {
    m_compact = !m_hostWindow || isCompactWindow(m_hostWindow->size());
    if (m_compact) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setProperty("shape", u"page"_s);
    } else {
        setFixedSize(kDialogSize);
        setProperty("shape", u"dialog"_s);
    }
    // The style sheet's corner radius follows the shape.
    style()->unpolish(this);
    style()->polish(this);
}

KeyFlowDialog::KeyFlowDialog(QWidget* hostWindow, QWidget* parent) : QDialog(parent) {
    m_frame = new KeyFlowFrame(hostWindow, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
}

void KeyFlowDialog::setBusy(bool busy) {
    m_busy = busy;
    m_frame->setBusy(busy);
}

// QDialog also routes closing the window through here, so that is blocked while busy too. Calls to
// accept or done are not.
void KeyFlowDialog::reject() {
    if (m_busy) return;  // Escape must not leave a running request behind
    QDialog::reject();
}

// QDialog would press its default button on Enter. Swallowing the key here prevents that, while a
// line edit has already handled it and emitted returnPressed.
void KeyFlowDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The flow becomes a child of the window, so closing down the window destroys it too and the wait
// ends as Rejected. The context is used only before the dialog opens. Page or dialog is decided
// once here, from the window's size at that moment.
QCoro::Task<int> showKeyFlow(QWidget* context, KeyFlowDialog* flow) {
    QWidget* window = context->window();
    if (isCompactWindow(window->size())) {
        // A page over the whole window.
        flow->setParent(window, Qt::Dialog | Qt::FramelessWindowHint);
        flow->setProperty("keyFlowPage", true);
        flow->setGeometry(window->geometry());
    } else {
        flow->setParent(window, Qt::Dialog);
        flow->setProperty("keyFlowPage", false);
        flow->setContentsMargins(kDialogMargin, kDialogMargin, kDialogMargin, kDialogMargin);
    }
    flow->setModal(true);
    co_return co_await openDialog(flow);
}

// The last field of a form drops focus on Enter, while the others pass it on to the next widget.
// An empty validator accepts all input.
KeyTextField::KeyTextField(QString labelKey, FieldValidator validator, bool last, QWidget* parent)
    : QWidget(parent), m_labelKey(std::move(labelKey)), m_validator(std::move(validator)), m_last(last) {
    m_label = new QLabel(l10n::tr(m_labelKey), this);
    m_label->setProperty("role", u"fieldLabel"_s);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(u"keyFieldEdit"_s);
    m_edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_label->setBuddy(m_edit);
    m_error = new QLabel(this);
    m_error->setObjectName(u"keyFieldError"_s);
    m_error->setProperty("role", u"error"_s);
    m_error->setWordWrap(true);
    // Caps the error at three lines: with a line spacing of 17 pixels the label gets at most 51.
    m_error->setMaximumHeight(m_error->fontMetrics().lineSpacing() * kMaxErrorLines);
    m_error->hide();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, kFieldGap);
    column->addWidget(m_label);
    column->addWidget(m_edit);
    column->addWidget(m_error);

    // Validation starts with the user's first edit, not before.
    connect(m_edit, &QLineEdit::textEdited, this, [this] { validate(); });
    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        if (m_last) {
            m_edit->clearFocus();
        } else {
            focusNextChild();
        }
    });
}

QString KeyTextField::text() const {
    return m_edit->text();
}

// The validator returns the translation key of an error, or nothing when the text is valid. The
// key is kept so that showError can set visibility and text from it.
bool KeyTextField::validate() {
    m_errorKey = m_validator ? m_validator(m_edit->text()) : std::nullopt;
    showError();
    return !m_errorKey;
}

// Clearing from code does not emit textEdited, so the emptied field is not validated and shows no
// error, even if its validator rejects empty text.
void KeyTextField::reset() {
    m_edit->clear();
    m_errorKey.reset();
    showError();
}

void KeyTextField::showError() {
    m_error->setVisible(m_errorKey.has_value());
    m_error->setText(m_errorKey ? l10n::tr(*m_errorKey) : QString());
}

// The toggle must exist before the event filter is installed and before setObscured runs, as both
// use it. The hints are added to those the base class set, and the right text margin keeps typed
// text from running under the button.
KeyPasswordField::KeyPasswordField(QString labelKey, FieldValidator validator, bool last, QWidget* parent)
    : KeyTextField(std::move(labelKey), std::move(validator), last, parent) {
    m_edit->setInputMethodHints(m_edit->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhHiddenText);
    // The toggle is the field's trailing icon, inside its outline.
    m_toggle = makeIconButton(Icon::Visibility, nullptr, u"keyPasswordToggle"_s, m_edit);
    m_edit->setTextMargins(0, 0, kIconButtonSize, 0);
    connect(m_toggle, &QToolButton::clicked, this, [this] { setObscured(!m_obscured); });
    m_edit->installEventFilter(this);
    setObscured(true);
}

// Icon and tooltip describe what a click will do next, not the current state: a hidden password
// shows the Visibility icon.
void KeyPasswordField::setObscured(bool obscured) {
    m_obscured = obscured;
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    const QString tip = l10n::tr(obscured ? "key_show_password" : "key_hide_password");
    m_toggle->setIcon(materialIcon(obscured ? Icon::Visibility : Icon::VisibilityOff));
    setIconButtonTooltip(m_toggle, tip);
}

bool KeyPasswordField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && event->type() == QEvent::FocusIn) scheduleReveal();
    if (watched == m_edit && event->type() == QEvent::Resize) {
        // Keeps the button 8 pixels from the right edge and centred vertically. In a 300 by 56
        // edit, a 40-pixel square button lands at 252, 8.
        m_toggle->move(m_edit->width() - m_toggle->width() - 8, (m_edit->height() - m_toggle->height()) / 2);
    }
    if (watched != m_edit && event->type() == QEvent::Resize) scheduleReveal();
    return KeyTextField::eventFilter(watched, event);
}

void KeyPasswordField::showEvent(QShowEvent* event) {
    // The window is known only once shown; its size changes may hide the field.
    window()->installEventFilter(this);
    KeyTextField::showEvent(event);
}

// Focus is checked again when the timer fires, since it may have moved on meanwhile. The timer is
// bound to this field and is dropped with it.
void KeyPasswordField::scheduleReveal() {
    if (!m_edit->hasFocus()) return;
    // After the layout of this frame has settled.
    QTimer::singleShot(0, this, [this] {
        if (m_edit->hasFocus()) revealInScrollAreas(this, kRevealAlignment, kRevealMs);
    });
}

// Validates every field even after a failure, so that each shows its own error at once. With a
// good field followed by two bad ones, the second gets the focus and the result is false; an empty
// list is valid.
bool validateKeyForm(const QList<KeyTextField*>& fields) {
    KeyTextField* firstInvalid = nullptr;
    for (KeyTextField* field : fields) {
        if (!field->validate() && !firstInvalid) firstInvalid = field;
    }
    if (!firstInvalid) return true;
    firstInvalid->edit()->setFocus(Qt::OtherFocusReason);
    QPointer<KeyTextField> field(firstInvalid);
    // Deferred so that error labels just made visible can take their place in the layout before
    // the position is measured.
    QTimer::singleShot(0, firstInvalid, [field] {
        if (field) revealInScrollAreas(field, kRevealAlignment, 0);
    });
    return false;
}

// Walks up through all enclosing scroll areas, so nested ones are each scrolled. The position is
// measured within the scrolled content and so does not depend on the current scroll offset.
void revealInScrollAreas(QWidget* widget, double alignment, int durationMs) {
    for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(ancestor);
        if (!area || !area->widget()) continue;
        QScrollBar* bar = area->verticalScrollBar();
        const int top = widget->mapTo(area->widget(), QPoint(0, 0)).y();
        // Places the widget's top at the given fraction of the viewport. With top 900, height 500
        // and alignment 0.3 the target is 900 - 150 = 750, or 600 if the bar ends there.
        const int target =
            std::clamp(top - int(area->viewport()->height() * alignment), bar->minimum(), bar->maximum());
        if (durationMs <= 0) {
            bar->setValue(target);
            continue;
        }
        // No start value is set, so the animation begins at the bar's current position. The bar
        // owns it, and it deletes itself when it stops.
        auto* animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(durationMs);
        animation->setEndValue(target);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

}  // namespace tarvo
