/*
 * Builds the one-time-pad dialog once and afterwards redraws it from the controller's state.
 * Clicks go to the controller, either as plain calls or as launched coroutines, and its
 * stateChanged signal leads back to render(), which shows either the pad list or the password
 * form. The pad rows are the one part torn down and rebuilt, and only when the pads or the busy
 * flag differ from what was last drawn. The controller must exist before the widgets are wired,
 * because their handlers and the password check call it.
 */
#include "tarvo_messenger/otp_dialog.h"

#include <QCoroTask>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kBodyMargin = 16;
constexpr int kButtonGap = 8;

QLabel* paragraph(QVBoxLayout* column, const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    column->addWidget(label);
    return label;
}

}  // namespace

OtpDialog::OtpDialog(OtpController& pads, QString chatId, QString peerId, QWidget* hostWindow,
                     OtpDialogController::FileChooser chooser, QWidget* parent)
    : KeyFlowDialog(hostWindow, parent) {
    setObjectName(u"otpDialog"_s);
    // An empty std::function tests false, so a caller that passes no chooser gets the file dialog
    // of this class. This has to happen before the controller takes the chooser over.
    if (!chooser) chooser = [this] { return choosePadFile(); };
    m_controller = new OtpDialogController(pads, std::move(chatId), std::move(peerId), std::move(chooser), this);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kBodyMargin, kBodyMargin, kBodyMargin, kBodyMargin);
    m_error = new QLabel;
    m_error->setObjectName(u"otpError"_s);
    m_error->setWordWrap(true);
    m_error->setProperty("role", u"error"_s);
    column->addWidget(m_error);

    m_list = new QWidget;
    auto* list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    paragraph(list, l10n::tr("s126"));
    m_import = new QPushButton(l10n::tr("s129"));
    m_import->setObjectName(u"otpImport"_s);
    setButtonKind(m_import, ButtonKind::Outlined, Icon::FolderOpen);
    list->addWidget(m_import, 0, Qt::AlignLeft);
    // The rows get a container and layout of their own, so renderPads() can empty that layout
    // without touching the import and lock buttons around it.
    m_padRows = new QWidget;
    m_padColumn = new QVBoxLayout(m_padRows);
    m_padColumn->setContentsMargins(0, 0, 0, 0);
    list->addWidget(m_padRows);
    m_lock = new QPushButton(l10n::tr("s140"));
    m_lock->setObjectName(u"otpLock"_s);
    setButtonKind(m_lock, ButtonKind::Text);
    list->addWidget(m_lock, 0, Qt::AlignLeft);
    column->addWidget(m_list);

    m_form = new QWidget;
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    m_subject = paragraph(form, QString());
    m_subject->setObjectName(u"otpSubject"_s);
    form->addSpacing(kBodyMargin);
    paragraph(form, l10n::tr("s128"));
    m_password = new KeyPasswordField(
        u"s127"_s, [this](const QString& text) { return m_controller->passwordError(text); }, true);
    m_password->setObjectName(u"otpPassword"_s);
    form->addWidget(m_password);
    // The list and the form sit in the same column; render() hides one of them, so they never show
    // together.
    column->addWidget(m_form);
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    frame()->setBody(scroll);
    frame()->setTitle(l10n::tr("s086"));

    const std::function<void(std::exception_ptr)> neverFails;  // the operations show their own failures
    connect(m_import, &QPushButton::clicked, this,
            [this, neverFails] { launch(this, m_controller->pickPadFile(), neverFails); });
    connect(m_lock, &QPushButton::clicked, m_controller, &OtpDialogController::lock);
    connect(frame(), &KeyFlowFrame::backRequested, m_controller, &OtpDialogController::back);
    connect(frame(), &KeyFlowFrame::actionTriggered, this, &OtpDialog::act);
    connect(m_controller, &OtpDialogController::stateChanged, this, &OtpDialog::render);
    connect(m_controller, &OtpDialogController::passwordCleared, this, [this] {
        if (QWidget* focused = focusWidget()) focused->clearFocus();
        m_password->reset();
    });
    // done() closes directly. reject() would not do here: it is overridden to call back() on the
    // controller, which would ask again instead of closing.
    connect(m_controller, &OtpDialogController::closeRequested, this, [this] { done(QDialog::Rejected); });
    // m_shownPads starts empty, so an idle state without pads would look already drawn if this
    // flag stayed false.
    m_shownBusy = true;  // the first render builds the rows
    render(m_controller->state());
}

// Escape and the window's close button arrive here through QDialog. Nothing closes yet: the
// controller decides, and the dialog ends once closeRequested comes back.
void OtpDialog::reject() {
    m_controller->back();
}

void OtpDialog::act() {
    // The busy test keeps a second trigger from starting another submit while one runs.
    if (m_controller->state().busy || !validateKeyForm({m_password})) return;
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    const std::function<void(std::exception_ptr)> neverFails;
    launch(this, m_controller->submit(m_password->text()), neverFails);
}

// Writes the whole state on each call, so it needs no knowledge of what changed and may be called
// repeatedly with the same state.
void OtpDialog::render(const OtpDialogState& state) {
    setBusy(state.busy);
    m_error->setVisible(state.error.has_value());
    m_error->setText(state.error.value_or(QString()));
    // The explicit optional type is needed because the two branches, a QString and nullopt, have
    // no common type of their own. Without an action key the frame gets no action.
    frame()->setAction(state.actionKey ? std::optional<QString>(l10n::tr(*state.actionKey)) : std::nullopt);
    m_list->setVisible(!state.formMode);
    m_form->setVisible(state.formMode);
    m_subject->setText(state.subject);
    m_password->setEnabled(!state.busy);
    m_import->setEnabled(!state.busy);
    m_lock->setEnabled(!state.busy);
    renderPads(state);
}

void OtpDialog::renderPads(const OtpDialogState& state) {
    // A change of the error alone, for example, leaves the existing rows in place. Busy belongs in
    // the comparison because the row buttons get their enabled state only while they are built.
    if (state.pads == m_shownPads && state.busy == m_shownBusy) return;
    m_shownPads = state.pads;
    m_shownBusy = state.busy;
    // takeAt() hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted. A row takes its labels and buttons with it.
    while (QLayoutItem* item = m_padColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::function<void(std::exception_ptr)> neverFails;
    for (const OtpPadRow& pad : state.pads) {
        // The divider is an item of its own in the column, so two pads make four items; the loop
        // above removes dividers and rows alike.
        m_padColumn->addWidget(makeDivider(nullptr));
        auto* row = new QWidget;
        row->setObjectName(u"otpPad-"_s + pad.padId);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        QLabel* title = paragraph(column, pad.title);
        setTextStyle(title, TextStyle::TitleSmall);
        paragraph(column, l10n::tr("s131", {QString::number(pad.rows)}));
        paragraph(column, l10n::tr(pad.selected ? "s132" : "s133"));
        paragraph(column, l10n::tr(pad.unlocked ? "s134" : "s135"));
        // The status line is optional: a pad shows six paragraphs with it and five without.
        if (pad.status) paragraph(column, l10n::tr("s136", *pad.status))->setObjectName(u"otpStatus"_s);
        paragraph(column, l10n::tr("s137", pad.statistics))->setObjectName(u"otpRows"_s);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(kButtonGap);
        // The handlers below keep this copy, since the state that pad refers to may be gone by the
        // time of a click.
        const QString padId = pad.padId;
        for (const char* key : {"s057", "s138", "s139"}) {
            auto* button = new QPushButton(l10n::tr(key));
            button->setObjectName(u"otpPad_"_s + QLatin1StringView(key));
            setButtonKind(button, ButtonKind::Text);
            button->setEnabled(!state.busy);
            buttons->addWidget(button);
            // The view points into a string literal, which lives as long as the program, so the
            // handler can hold it without copying.
            const QLatin1StringView which(key);
            connect(button, &QPushButton::clicked, this, [this, padId, which, neverFails] {
                if (which == "s057"_L1) {
                    m_controller->openUnlock(padId);
                } else if (which == "s138"_L1) {
                    launch(this, m_controller->select(padId), neverFails);
                } else {
                    launch(this, m_controller->refreshStatus(padId), neverFails);
                }
            });
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
        m_padColumn->addWidget(row);
    }
}

QCoro::Task<std::optional<QString>> OtpDialog::choosePadFile() {
    // The coroutine does not keep the dialog alive while it is suspended, so this pointer tells
    // afterwards whether it still exists.
    QPointer<OtpDialog> self(this);
    auto* chooser = new QFileDialog(this);
    chooser->setObjectName(u"otpFileChooser"_s);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setFileMode(QFileDialog::ExistingFile);
    fitWithinWindow(chooser);
    QPointer<QFileDialog> guard(chooser);
    QCoro::Task<int> choosing = openDialog(chooser);
    const int result = co_await std::move(choosing);
    // The file dialog is a child of this one and goes with it. If either is gone, chooser must not
    // be touched any more.
    if (!self || !guard) co_return std::nullopt;
    const QStringList files = chooser->selectedFiles();
    // The dialog has no delete-on-close attribute, so it is released here, after its selection has
    // been read.
    chooser->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty()) co_return std::nullopt;
    co_return files.first();
}

QCoro::Task<void> showOtpDialog(QWidget* parent, OtpController& pads, QString chatId, QString peerId) {
    auto* flow = new OtpDialog(pads, std::move(chatId), std::move(peerId), parent->window());
    // The dialog frees itself when it closes, so flow is not used after the wait below.
    flow->setAttribute(Qt::WA_DeleteOnClose);
    QCoro::Task<int> showing = showKeyFlow(parent, flow);
    co_await std::move(showing);
}

}  // namespace tarvo
