/*
 * Builds the safety page with its blocked users, and the dialogs for deleting the account,
 * reporting and blocking. Each of the page, the deletion dialog and the report dialog owns a
 * controller as its child: clicks launch the controller's coroutine, stateChanged comes back to
 * render(), and render() sets the widgets from that state alone. The free functions at the end
 * open a dialog, await its result and delete it. Since windows can go away during any wait, they
 * and the page's own coroutines track widgets through QPointer where they use them afterwards.
 */
#include "tarvo_messenger/safety/safety_settings.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/keys/secret_text.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/safety/legal_links.h"
#include "tarvo_messenger/shell/confirm_dialog.h"
#include "tarvo_messenger/shell/short_notice.h"
#include "tarvo_messenger/shell/wrapped_label.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/list_row.h"
#include "tarvo_messenger/theme/type_scale.h"
#include "tarvo_messenger/theme/wrapping_check_box.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

// A form dialog: its title, the body scrolled when the window is short, the buttons at the end.
void layOutForm(QDialog* dialog, QLabel* title, QWidget* body, QPushButton* cancel, QPushButton* submit) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    body->layout()->setContentsMargins(0, 0, 0, 0);
    setButtonKind(cancel, ButtonKind::Text);
    setButtonKind(submit, ButtonKind::Text);
    auto* layout = new QVBoxLayout(dialog);
    styleDialog(dialog, layout, title);
    layout->addWidget(title);
    // The only stretch in the column: extra height goes to the body, while the title and the
    // buttons keep their size.
    layout->addWidget(scroll, 1);
    layout->addLayout(dialogActions({cancel, submit}));
}

constexpr int kMargin = 16;
constexpr int kSpacing = 12;
constexpr int kReasonMinLines = 2;
constexpr int kReasonMaxLines = 5;

// An empty handler for launch(): the controllers' tasks catch request failures themselves and show
// them through their state.
const std::function<void(std::exception_ptr)> kNeverFails;

// Starts hidden, as there is no error yet; showError() reveals it. Callers replace the object name
// with their own so that each error line can be told apart.
QLabel* errorLine() {
    auto* label = wrappedLabel({}, u"error"_s);
    label->setProperty("role", u"error"_s);
    label->hide();
    return label;
}

QFrame* divider() {
    return makeDivider(nullptr);
}

// No key hides the line and empties it, so an old message cannot linger after a retry begins.
void showError(QLabel* label, const std::optional<QString>& key) {
    label->setVisible(key.has_value());
    label->setText(key ? l10n::tr(*key) : QString());
}

// The legal page's address as shown: host and path, without the scheme.
QString legalAddress() {
    const QUrl url(QString::fromLatin1(kLegalPageUrl));
    return url.host() + url.path();
}

}  // namespace

SafetySettings::SafetySettings(ApiTransport& transport, UrlOpener openUrl, QWidget* parent)
    : QWidget(parent), m_transport(transport), m_openUrl(std::move(openUrl)) {
    setObjectName(u"page"_s);
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // As a child the controller is destroyed with the page, and its coroutines notice that through
    // their own QPointer.
    m_controller = new SafetySettingsController(transport, this);

    auto* back = makeIconButton(Icon::ArrowBack, "key_back", u"safetyBack"_s, nullptr);
    auto* title = new QLabel(l10n::tr("safety_title"));
    title->setObjectName(u"safetyTitle"_s);
    setTextStyle(title, TextStyle::TitleLarge);
    auto* appBar = new QHBoxLayout;
    appBar->setContentsMargins(4, 12, 4, 12);
    appBar->setSpacing(4);
    appBar->addWidget(back);
    appBar->addWidget(title, 1);

    auto* legal = new ListRow(Icon::Gavel);
    legal->setHeadline(l10n::tr("safety_legal"));
    legal->setSupportingText(legalAddress());
    legal->setTrailingIcon(Icon::OpenInNew);
    legal->setObjectName(u"safetyLegal"_s);
    auto* support = wrappedLabel(l10n::tr("safety_support"), u"safetySupport"_s);
    support->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* heading = new QLabel(l10n::tr("safety_blocks"));
    setTextStyle(heading, TextStyle::TitleSmall);
    m_error = errorLine();
    m_error->setObjectName(u"safetyError"_s);
    m_empty = wrappedLabel(l10n::tr("safety_no_blocks"), u"safetyNoBlocks"_s);
    m_empty->hide();
    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    auto* deleteRow = new ListRow(Icon::Delete);
    deleteRow->setHeadline(l10n::tr("safety_delete"));
    deleteRow->setSupportingText(l10n::tr("safety_delete_summary"));
    m_delete = deleteRow;
    m_delete->setObjectName(u"safetyDelete"_s);

    // Rows span the page; the texts between them keep the page margin.
    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 8, 0, kMargin);
    outer->setSpacing(0);
    outer->addWidget(legal);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(kMargin, 0, kMargin, kSpacing);
    column->setSpacing(kSpacing);
    column->addWidget(support);
    column->addWidget(divider());
    column->addWidget(heading);
    column->addWidget(m_error);
    column->addWidget(m_empty);
    column->addWidget(m_rows);
    column->addWidget(divider());
    outer->addLayout(column);
    outer->addWidget(m_delete);
    // Takes up the spare height, so a short list stays at the top instead of being spread over the
    // page.
    outer->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    limitPageWidth(scroll);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(appBar);
    layout->addWidget(scroll, 1);

    // false means the user just went back; deleteAccount() emits the same signal with true once a
    // deletion is pending.
    connect(back, &QToolButton::clicked, this, [this] { Q_EMIT closeRequested(false); });
    // The legal page opens also while busy.
    connect(legal, &QPushButton::clicked, this, [this] { launch(this, openLegal(), kNeverFails); });
    connect(m_delete, &QPushButton::clicked, this, [this] { launch(this, deleteAccount(), kNeverFails); });
    connect(m_controller, &SafetySettingsController::stateChanged, this, &SafetySettings::render);
    // Draws the state before any reply: with no list yet, neither rows nor the "no blocks" text
    // are shown. The connection above has to exist before load() starts, or its result would not
    // be drawn.
    render(m_controller->state());
    launch(m_controller, m_controller->load(), kNeverFails);
}

// Rebuilds the rows from scratch on every state change, so it must not rely on anything kept in a
// row widget. A successful unblock comes through here three times: when it starts, when the new
// list arrives and when busy ends.
void SafetySettings::render(const SafetySettingsState& state) {
    showError(m_error, state.error);
    // Shown only for a list that was loaded and is empty; before the first load it would be a
    // false statement.
    m_empty->setVisible(state.blocks && state.blocks->isEmpty());
    // takeAt() hands over the layout item but not the widget in it, so the two are disposed of
    // separately. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Later: the click that led here may still run inside it.
            widget->hide();
            // Takes the old row out of m_rows at once, although its deletion waits for the event
            // loop.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // A list that was not loaded yet counts as empty here and gives no rows.
    for (const QString& userId : state.blocks.value_or(QStringList())) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(userId);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* unblock = new QPushButton(l10n::tr("safety_unblock"));
        // Carries the id so that each button has its own name, for example "unblock:bob".
        unblock->setObjectName(u"unblock:"_s + userId);
        setButtonKind(unblock, ButtonKind::Outlined);
        // One unblock at a time: the controller ignores a second call while busy, so all the
        // buttons are off. A plain load() does not set busy and leaves them on.
        unblock->setEnabled(!state.busy);
        line->addWidget(name, 1);
        line->addWidget(unblock);
        // userId is captured by value because the list it refers to is replaced by later states.
        // The click makes unblock() publish busy, which rebuilds the rows, including the one that
        // was clicked.
        connect(unblock, &QPushButton::clicked, this,
                [this, userId] { launch(m_controller, m_controller->unblock(userId), kNeverFails); });
        m_rowsLayout->addWidget(row);
    }
    m_delete->setEnabled(!state.busy);
}

QCoro::Task<void> SafetySettings::deleteAccount() {
    QPointer<SafetySettings> self(this);
    const bool pending = co_await showDeleteAccount(this, m_transport);
    // The page may be gone by the time the dialog closes. A cancelled dialog gives false and
    // leaves the page open.
    if (self && pending) Q_EMIT closeRequested(true);
}

QCoro::Task<void> SafetySettings::openLegal() {
    // The opener is passed by value, so the coroutine has its own copy even if the page is
    // destroyed meanwhile.
    co_await legalLinks(this, m_openUrl);
}

DeleteAccountDialog::DeleteAccountDialog(ApiTransport& transport, QWidget* parent) : QDialog(parent) {
    setObjectName(u"deleteAccount"_s);
    setWindowTitle(l10n::tr("safety_delete"));
    setModal(true);
    m_controller = new DeleteAccountController(transport, this);

    auto* title = new QLabel(l10n::tr("safety_delete"));
    m_password = new QLineEdit;
    m_password->setObjectName(u"deletePassword"_s);
    m_password->setPlaceholderText(l10n::tr("s039"));
    m_password->setAccessibleName(l10n::tr("s039"));
    // Hides the typed text; the hints below also ask input methods not to store, predict or
    // capitalise it.
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_confirm = new WrappingCheckBox(l10n::tr("safety_delete_confirm"));
    m_confirm->setObjectName(u"deleteConfirm"_s);
    m_error = errorLine();
    m_error->setObjectName(u"deleteError"_s);
    m_cancel = new QPushButton(l10n::tr("safety_cancel"));
    m_cancel->setObjectName(u"deleteCancel"_s);
    m_submit = new QPushButton(l10n::tr("safety_delete"));
    m_submit->setObjectName(u"deleteSubmit"_s);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->addWidget(wrappedLabel(l10n::tr("safety_delete_help")));
    column->addWidget(m_password);
    column->addWidget(m_confirm);
    column->addWidget(m_error);
    column->addStretch(1);
    layOutForm(this, title, body, m_cancel, m_submit);

    // The tick goes through the controller and returns as a state, so the submit button follows
    // canSubmit() and not the check box itself.
    connect(m_confirm, &QCheckBox::toggled, m_controller, &DeleteAccountController::setConfirmed);
    connect(m_cancel, &QPushButton::clicked, this, &DeleteAccountDialog::reject);
    connect(m_submit, &QPushButton::clicked, this, &DeleteAccountDialog::submit);
    connect(m_controller, &DeleteAccountController::stateChanged, this, &DeleteAccountDialog::render);
    // Runs after a failure too, so the password has to be typed again for a retry.
    connect(m_controller, &DeleteAccountController::passwordSpent, m_password, &QLineEdit::clear);
    // accept() is not held back by busy as reject() is. This matters because busy is still on when
    // the deletion is accepted.
    connect(m_controller, &DeleteAccountController::accepted, this, &DeleteAccountDialog::accept);
    // Nothing is confirmed yet, so this first drawing turns the submit button off.
    render(m_controller->state());
}

// QDialog also sends the window's close button through reject(), so this one override covers that
// way out as well.
void DeleteAccountDialog::reject() {
    // Neither Escape nor the cancel button leaves while the request runs.
    if (m_controller->state().busy) return;
    QDialog::reject();
}

void DeleteAccountDialog::submit() {
    QString password = m_password->text();
    launch(m_controller, m_controller->submit(password), kNeverFails);
    // The local text is wiped right after the call; the text in the input is cleared later, on
    // passwordSpent().
    wipeText(password);
}

void DeleteAccountDialog::render(const DeleteAccountState& state) {
    m_password->setEnabled(!state.busy);
    m_confirm->setEnabled(!state.busy);
    m_cancel->setEnabled(!state.busy);
    // Needs the tick as well as an idle controller, unlike the other widgets, which depend on busy
    // alone.
    m_submit->setEnabled(state.canSubmit());
    showError(m_error, state.error);
}

ReportDialog::ReportDialog(ApiTransport& transport, ReportTarget target, QWidget* parent) : QDialog(parent) {
    setObjectName(u"reportDialog"_s);
    setWindowTitle(l10n::tr("safety_report"));
    setModal(true);
    // Read before target is moved into the controller; afterwards its optional strings may be
    // empty.
    const bool processing = target.processingId.has_value();
    // Taken once for the dialog, so the report id built from it stays the same when a failed
    // report is sent again.
    const auto now = std::chrono::system_clock::now();
    m_controller = new ReportController(transport, std::move(target), now, this);

    auto* title = new QLabel(l10n::tr("safety_report"));
    m_reason = new QPlainTextEdit;
    m_reason->setObjectName(u"reportReason"_s);
    m_reason->setPlaceholderText(l10n::tr("safety_reason"));
    m_reason->setAccessibleName(l10n::tr("safety_reason"));
    const int line = m_reason->fontMetrics().lineSpacing();
    // Room for two to five lines plus 24 pixels: with a line spacing of 20 the height stays
    // between 64 and 124, and longer text scrolls.
    m_reason->setMinimumHeight(line * kReasonMinLines + 2 * kSpacing);
    m_reason->setMaximumHeight(line * kReasonMaxLines + 2 * kSpacing);
    m_count = new QLabel;
    m_count->setObjectName(u"reportCount"_s);
    m_count->setAlignment(Qt::AlignRight);
    m_error = errorLine();
    m_error->setObjectName(u"reportError"_s);
    m_cancel = new QPushButton(l10n::tr("safety_cancel"));
    m_cancel->setObjectName(u"reportCancel"_s);
    m_submit = new QPushButton(l10n::tr("safety_report"));
    m_submit->setObjectName(u"reportSubmit"_s);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->addWidget(wrappedLabel(l10n::tr(processing ? "outgoing_report_help" : "safety_report_help")));
    column->addWidget(m_reason);
    column->addWidget(m_count);
    column->addWidget(m_error);
    column->addStretch(1);
    layOutForm(this, title, body, m_cancel, m_submit);

    connect(m_reason, &QPlainTextEdit::textChanged, this, &ReportDialog::limitReason);
    connect(m_cancel, &QPushButton::clicked, this, &ReportDialog::reject);
    connect(m_submit, &QPushButton::clicked, this,
            [this] { launch(m_controller, m_controller->submit(m_reason->toPlainText()), kNeverFails); });
    connect(m_controller, &ReportController::stateChanged, this, &ReportDialog::render);
    // The notice goes to the parent window because this dialog closes right after it.
    connect(m_controller, &ReportController::sent, this, [this] {
        showShortNotice(parentWidget(), l10n::tr("safety_report_sent"));
        accept();
    });
    // textChanged has not fired yet, so the counter would stay blank without this call.
    limitReason();
    render(m_controller->state());
}

// Keeps the dialog open until the request ends, so that its outcome can still be shown here.
void ReportDialog::reject() {
    if (m_controller->state().busy) return;
    QDialog::reject();
}

// Runs on every edit, including a paste, and cuts what exceeds the limit. The length is
// QString::size(), which counts UTF-16 units, so a character outside the basic plane, such as many
// emoji, counts as two.
void ReportDialog::limitReason() {
    const QString text = m_reason->toPlainText();
    if (text.size() > kMaxReportReason) {
        // Triggers textChanged and so a nested call, which finds the text within the limit and
        // updates the counter. That is why the outer call ends without setting it.
        m_reason->setPlainText(text.left(kMaxReportReason));
        // setPlainText() puts the cursor back at the start; typing should go on at the end.
        m_reason->moveCursor(QTextCursor::End);
        return;  // setPlainText comes back here
    }
    m_count->setText(QString::number(text.size()) + u"/"_s + QString::number(kMaxReportReason));
}

void ReportDialog::render(const ReportState& state) {
    m_reason->setReadOnly(state.busy);
    m_reason->setEnabled(!state.busy);
    m_cancel->setEnabled(!state.busy);
    // Stays on for a blank reason; the controller then ignores the press without a message.
    m_submit->setEnabled(!state.busy);
    showError(m_error, state.error);
}

QCoro::Task<bool> showDeleteAccount(QWidget* context, ApiTransport& transport) {
    if (!context) co_return false;
    // Parented to the window, not to context, so the dialog outlives a context that is destroyed
    // while its window stays.
    QPointer<DeleteAccountDialog> dialog = new DeleteAccountDialog(transport, context->window());
    const int result = co_await openDialog(dialog);
    if (dialog) dialog->deleteLater();
    // Cancel and Escape end with Rejected, so true means that the controller reported the deletion
    // as pending.
    co_return result == QDialog::Accepted;
}

// Returns no result, since the dialog itself shows the notice after a sent report and keeps a
// failed one open with its error.
QCoro::Task<void> reportContent(QWidget* context, ApiTransport& transport, ReportTarget target) {
    if (!context) co_return;
    QPointer<ReportDialog> dialog = new ReportDialog(transport, std::move(target), context->window());
    co_await openDialog(dialog);
    if (dialog) dialog->deleteLater();
}

QCoro::Task<bool> confirmBlock(QWidget* context, QString userId) {
    QCoro::Task<bool> asking =
        confirmQuestion(context, {u"confirmBlock"_s, l10n::tr("safety_block"), l10n::tr("safety_block_help", {userId}),
                                  l10n::tr("safety_cancel"), l10n::tr("safety_block")});
    co_return co_await std::move(asking);
}

// The transport is a reference used after the question is answered, so it must live until this
// coroutine ends.
QCoro::Task<void> blockUser(QWidget* context, ApiTransport& transport, QString userId) {
    QPointer<QWidget> caller(context);
    const bool confirmed = co_await confirmBlock(context, userId);
    // Nothing is sent when the asking view has gone, even after a yes. A null context ends here
    // too.
    if (!confirmed || !caller) co_return;
    bool blocked = false;
    try {
        co_await postBlock(transport, userId);
        blocked = true;
    } catch (const std::exception&) {
        blocked = false;
    }
    // Checked again because the view may have gone during the request; the block then stands or
    // fails without a notice.
    if (caller) showShortNotice(caller, l10n::tr(blocked ? "safety_blocked" : "safety_failed"));
}

}  // namespace tarvo
