/*
 * Shows the key management steps of one account as pages stacked in a scroll area, of which the
 * one for the current step is visible. Nearly all decisions sit in DhDialogController: clicks and
 * the frame's main action call it or start one of its coroutines, and its stateChanged signal
 * brings back a DhDialogState that render() copies into the widgets. Typed text is the exception,
 * since it lives in the input fields and is read by act() when a form is submitted. The pages are
 * built once in the constructor, after the controller exists and before the first render. Entering
 * a step wipes the secrets typed on the pages.
 */
#include "tarvo_messenger/dh_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoroTask>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/shell/confirm_dialog.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"
#include "tarvo_messenger/theme/wrapping_check_box.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kBodyMargin = 16;
constexpr int kBodySpacing = 12;
// The pages are built and shown by loops that run up to this count, with int(DhStep) as the index.
// A step added to DhStep needs this raised too, or its page gets no widgets.
constexpr int kStepCount = 9;

// Gives the text key of a button's caption. VerifyPeer and FetchPeer share one caption although
// they start different operations, so the key can't serve to tell buttons apart.
const char* buttonKey(DhButton button) {
    switch (button) {
        case DhButton::Unlock:
            return "s295";
        case DhButton::Create:
            return "s294";
        case DhButton::Restore:
            return "s297";
        case DhButton::VerifyPeer:
        case DhButton::FetchPeer:
            return "s303";
        case DhButton::Backup:
            return "s299";
        case DhButton::Rotate:
            return "dh_rotate_title";
        case DhButton::CancelRotation:
            return "key_cancel_rotation";
        case DhButton::History:
            return "key_history";
        case DhButton::AllowCloud:
            return "s288";
    }
    return "";
}

// The name carries the enum's number, so a button with value 3 is "dhButton3" and reordering
// DhButton renames the widgets. It isn't unique in the dialog: Rotate, for one, has a button on
// both the Home and the Unlock page.
QString buttonName(DhButton button) {
    return u"dhButton%1"_s.arg(int(button));
}

// The label is created without a parent; adding it to a layout that is already installed on a page
// makes that page its owner. The returned pointer is for callers that change the label later.
QLabel* paragraph(QVBoxLayout* column, const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    column->addWidget(label);
    return label;
}

// A fingerprint: selectable monospace text, read out as one label.
QLabel* fingerprintLabel(QVBoxLayout* column, const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setFont(textStyleFont(TextStyle::BodySmall, QFontDatabase::systemFont(QFontDatabase::FixedFont)));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(label);
    return label;
}

// Accepts a null label because render() passes the members of whichever page is current, and many
// pages have no fingerprint. Without a value the label is hidden and its text emptied, so an old
// fingerprint does not linger.
void setFingerprint(QLabel* label, const std::optional<QString>& fingerprint) {
    if (!label) return;
    label->setVisible(fingerprint.has_value());
    label->setText(fingerprint.value_or(QString()));
    label->setAccessibleName(fingerprint.value_or(QString()));
}

}  // namespace

DhDialog::DhDialog(DhController& keys, DhDialogRequest request, QWidget* hostWindow, QWidget* parent)
    : KeyFlowDialog(hostWindow, parent) {
    setObjectName(u"dhDialog"_s);
    // Must come before buildPages(), which connects the check boxes directly to this object.
    m_controller = new DhDialogController(keys, request.peerId, request.noChat, request.initialAction, this);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kBodyMargin, kBodyMargin, kBodyMargin, kBodyMargin);
    column->setSpacing(kBodySpacing);
    m_error = new QLabel;
    m_error->setObjectName(u"dhError"_s);
    m_error->setWordWrap(true);
    m_error->setProperty("role", u"error"_s);
    column->addWidget(m_error);
    buildPages(request.peerId);
    for (const Page& page : m_pages) column->addWidget(page.widget);
    // Takes up the spare height, so a step with little content stays at the top instead of being
    // spread over the dialog.
    column->addStretch(1);
    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(body);
    frame()->setBody(m_scroll);
    frame()->setTitle(l10n::tr("s087"));

    connect(frame(), &KeyFlowFrame::backRequested, m_controller, &DhDialogController::back);
    connect(frame(), &KeyFlowFrame::actionTriggered, this, &DhDialog::act);
    connect(m_controller, &DhDialogController::stateChanged, this, &DhDialog::render);
    connect(m_controller, &DhDialogController::stepEntered, this, &DhDialog::enterStep);
    // The error label stands above the pages, so a failure on a scrolled-down form would otherwise
    // be reported out of view.
    connect(m_controller, &DhDialogController::failed, this, &DhDialog::scrollToTop);
    // The pasted backup text is the one input that enterStep() leaves alone, so it is cleared
    // here, when the controller signals that it has been used.
    connect(m_controller, &DhDialogController::backupConsumed, this,
            [this] { m_pages[int(DhStep::Restore)].fields.value(DhField::Backup)->reset(); });
    // Calls done() and not reject(), because reject() is overridden to mean "back" and would send
    // the request to the controller again instead of closing.
    connect(m_controller, &DhDialogController::closeRequested, this, [this] { done(QDialog::Rejected); });
    // The controller was constructed before its signals were connected, so its starting state has
    // to be drawn by hand.
    render(m_controller->state());
}

// Fills m_pages with the widgets each step could need; which of them appear is decided later by
// render(). The local helpers append to the current page's column, so the order of calls in a case
// is the order on screen. Widgets that render() or act() must find again are stored in the Page,
// and those a step lacks stay unset there.
void DhDialog::buildPages(const QString& peerId) {
    for (int i = 0; i < kStepCount; ++i) {
        Page& page = m_pages[i];
        page.widget = new QWidget;
        page.widget->setObjectName(u"dhStep%1"_s.arg(i));
        auto* column = new QVBoxLayout(page.widget);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kBodySpacing);

        auto addButtons = [this, &page, column](std::initializer_list<DhButton> buttons) {
            for (DhButton button : buttons) {
                auto* pushButton = new QPushButton(l10n::tr(buttonKey(button)));
                pushButton->setObjectName(buttonName(button));
                setButtonKind(pushButton, ButtonKind::Outlined);
                column->addWidget(pushButton, 0, Qt::AlignLeft);
                page.buttons.insert(button, pushButton);
                // Captures the button by value, since the helper's reference to the page belongs
                // to this pass of the loop and the click comes long after it.
                connect(pushButton, &QPushButton::clicked, this, [this, button] { press(button); });
            }
        };
        // strong: a new password; confirm: repeats the step's password field.
        auto addSecret = [&page, column](DhField field, const char* label, bool strong) {
            FieldValidator validator;
            // The confirmation check looks up the password field now and reads its text at each
            // check, so it compares with what is typed at that moment. The step must therefore add
            // Password before Confirmation; the other way round the pointer would be null and be
            // dereferenced by the validator.
            if (field == DhField::Confirmation) {
                KeyTextField* password = page.fields.value(DhField::Password);
                validator = [password](const QString& text) {
                    return DhDialogController::secretError(text, false, password->text());
                };
            } else {
                validator = [strong](const QString& text) { return DhDialogController::secretError(text, strong); };
            }
            auto* secret = new KeyPasswordField(QString::fromLatin1(label), validator, false);
            secret->setObjectName(u"dhField%1"_s.arg(int(field)));
            column->addWidget(secret);
            page.fields.insert(field, secret);
        };
        auto addOwnIdentity = [&page, column] {
            page.ownId = paragraph(column, QString());
            page.ownId->setObjectName(u"dhOwnId"_s);
            page.ownFingerprint = fingerprintLabel(column, u"own-fingerprint"_s);
        };
        auto addPending = [&page, column] { page.pending = paragraph(column, l10n::tr("dh_rotation_pending")); };

        switch (DhStep(i)) {
            case DhStep::Home:
                paragraph(column, l10n::tr("dh_identity_explanation"));
                addPending();
                addOwnIdentity();
                addButtons({DhButton::Unlock, DhButton::Create, DhButton::Restore, DhButton::VerifyPeer,
                            DhButton::Backup, DhButton::Rotate, DhButton::CancelRotation, DhButton::History});
                addButtons({DhButton::AllowCloud});
                // addButtons() translates captions without arguments, so the caption that names
                // the peer is set again here.
                page.buttons.value(DhButton::AllowCloud)->setText(l10n::tr("s288", {peerId}));
                break;
            case DhStep::Unlock:
                paragraph(column, l10n::tr("s291"));
                addPending();
                // The same operation is offered on several pages, each with its own widget;
                // state.buttons decides whether the one on the current page is visible.
                addButtons({DhButton::CancelRotation});
                addSecret(DhField::Password, "s290", false);
                addButtons({DhButton::Rotate});
                break;
            case DhStep::Create:
                paragraph(column, l10n::tr("s291"));
                addSecret(DhField::Password, "s290", true);
                addSecret(DhField::Confirmation, "s292", false);
                break;
            case DhStep::Restore: {
                auto* backup = new KeyTextField(u"s296"_s, &DhDialogController::backupError, false);
                backup->setObjectName(u"dhField%1"_s.arg(int(DhField::Backup)));
                backup->edit()->setPlaceholderText(u"tarvo-dh-backup-v1:\u2026"_s);
                column->addWidget(backup);
                page.fields.insert(DhField::Backup, backup);
                addSecret(DhField::Password, "s290", false);
                break;
            }
            case DhStep::Rotate:
                paragraph(column, l10n::tr("dh_rotate_warning"));
                addPending();
                addButtons({DhButton::CancelRotation});
                addSecret(DhField::AccountPassword, "dh_account_password", false);
                addSecret(DhField::Password, "dh_new_password", true);
                addSecret(DhField::Confirmation, "s292", false);
                page.check = new WrappingCheckBox(l10n::tr("dh_loss_accept"));
                column->addWidget(page.check);
                connect(page.check, &QCheckBox::toggled, m_controller, &DhDialogController::setLossAccepted);
                break;
            case DhStep::Verify:
                paragraph(column, l10n::tr("s302", {peerId}));
                addOwnIdentity();
                addButtons({DhButton::FetchPeer});
                page.peerChanged = paragraph(column, l10n::tr("dh_peer_changed"));
                page.peerChanged->setObjectName(u"dhPeerChanged"_s);
                page.peerFingerprint = fingerprintLabel(column, u"peer-fingerprint"_s);
                page.comparePrompt = paragraph(column, l10n::tr("s304"));
                page.check = new WrappingCheckBox(l10n::tr("s305"));
                column->addWidget(page.check);
                connect(page.check, &QCheckBox::toggled, m_controller, &DhDialogController::setCompared);
                break;
            case DhStep::Backup:
                paragraph(column, l10n::tr("s300"));
                page.backup = fingerprintLabel(column, u"dh-backup"_s);
                break;
            case DhStep::History:
                paragraph(column, l10n::tr("key_history_help"));
                page.history = makeDropDown(nullptr);
                page.history->setObjectName(u"dhHistoryKeys"_s);
                column->addWidget(page.history);
                // activated is emitted for a choice by the user and not for changes made in code,
                // so refilling the list in render() does not select a key in the controller. The
                // item's data holds the whole public key, while its text is a shortened
                // fingerprint.
                connect(page.history, &QComboBox::activated, this, [this](int index) {
                    m_controller->selectHistoryKey(m_pages[int(DhStep::History)].history->itemData(index).toString());
                });
                addSecret(DhField::Password, "s290", false);
                break;
            case DhStep::Success:
                paragraph(column, l10n::tr("key_success"));
                page.ownFingerprint = fingerprintLabel(column, u"own-fingerprint"_s);
                addButtons({DhButton::Backup});
                break;
        }
    }
}

void DhDialog::reject() {
    // Escape: only the home step closes; elsewhere it is the back arrow.
    m_controller->back();
}

// Brings the frame, the error label and the current page in line with the state, and can run any
// number of times. Hidden pages aren't updated beyond their visibility; they catch up when their
// step is rendered. Typed text is left untouched, so a state change in the middle of a form does
// not lose input.
void DhDialog::render(const DhDialogState& state) {
    // Acts only on the change from idle to busy, comparing with the value of the previous render.
    // Focus is dropped before the fields are disabled below, and repeated renders during one
    // operation don't disturb it again.
    if (state.busy && !m_shownBusy) {
        if (QWidget* focused = focusWidget()) focused->clearFocus();
    }
    m_shownBusy = state.busy;
    setBusy(state.busy);
    m_error->setVisible(state.error.has_value());
    m_error->setText(state.error.value_or(QString()));
    frame()->setAction(state.actionKey ? std::optional<QString>(l10n::tr(*state.actionKey)) : std::nullopt);
    frame()->setActionEnabled(state.actionEnabled);

    for (int i = 0; i < kStepCount; ++i) m_pages[i].widget->setVisible(DhStep(i) == state.step);
    Page& page = m_pages[int(state.step)];
    for (auto it = page.buttons.begin(); it != page.buttons.end(); ++it) {
        it.value()->setVisible(state.buttons.contains(it.key()));
        it.value()->setEnabled(!state.busy);
    }
    for (auto it = page.fields.begin(); it != page.fields.end(); ++it) {
        it.value()->setVisible(state.fields.contains(it.key()));
        it.value()->setEnabled(!state.busy);
    }
    // The widgets from here on exist on some steps only, hence the null checks.
    if (page.pending) page.pending->setVisible(state.rotationPending);
    if (page.ownId) {
        page.ownId->setVisible(state.showOwnId);
        page.ownId->setText(l10n::tr("s298", {state.ownUserId}));
    }
    setFingerprint(page.ownFingerprint, state.ownFingerprint);
    setFingerprint(page.peerFingerprint, state.peerFingerprint);
    if (page.peerChanged) page.peerChanged->setVisible(state.peerChanged);
    if (page.comparePrompt) page.comparePrompt->setVisible(state.peerKey.has_value());
    if (page.check) {
        page.check->setVisible(state.showCheckBox);
        page.check->setEnabled(!state.busy);
        // Without the blocker, setChecked() would emit toggled and call the controller's setter
        // from inside a render of that same controller's state.
        const QSignalBlocker blocker(page.check);
        // Two pages have a check box, Rotate and Verify, so any step other than Rotate that gets
        // here shows the comparison flag.
        page.check->setChecked(state.step == DhStep::Rotate ? state.lossAccepted : state.compared);
    }
    if (page.history) {
        const QSignalBlocker blocker(page.history);
        page.history->clear();
        for (const auto& [publicKey, fingerprint] : state.historyKeys) {
            // Shortens only the visible text, to 400 pixels; the key stored beside it stays
            // complete for the look-up below and for selectHistoryKey().
            page.history->addItem(page.history->fontMetrics().elidedText(fingerprint, Qt::ElideRight, 400), publicKey);
        }
        // The list was just rebuilt, so the selection is found again by key. A key that is no
        // longer listed gives index -1, which leaves the box without a selection.
        page.history->setCurrentIndex(page.history->findData(state.historyKey.value_or(QString())));
        page.history->setVisible(state.historyKey.has_value());
        page.history->setEnabled(!state.busy);
    }
    if (page.backup) {
        const std::optional<QString> text = state.step == DhStep::Backup ? m_controller->backupText() : std::nullopt;
        page.backup->setText(text.value_or(QString()));
        page.backup->setAccessibleName(l10n::tr("s300"));
    }
}

// Resets the inputs of all pages, not just the one being left, so a password typed on one step
// isn't waiting there when the user returns.
void DhDialog::enterStep() {
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    for (Page& page : m_pages) {
        for (auto it = page.fields.begin(); it != page.fields.end(); ++it) {
            if (it.key() != DhField::Backup) it.value()->reset();
        }
        // render() doesn't touch the Backup page once another step is current, so without this the
        // backup text would remain in its hidden label.
        if (page.backup) page.backup->clear();
    }
    scrollToTop();
}

void DhDialog::scrollToTop() {
    // Once the new body is laid out.
    QPointer<QScrollArea> scroll(m_scroll);
    // The timer is bound to the dialog and is dropped with it; the guarded pointer covers a scroll
    // area that goes away earlier.
    QTimer::singleShot(0, this, [scroll] {
        if (scroll) scroll->verticalScrollBar()->setValue(0);
    });
}

// Six of the buttons merely switch the step, and the form that appears is submitted later through
// act(). The other four start an operation at once, AllowCloud after a question to the user.
void DhDialog::press(DhButton button) {
    const std::function<void(std::exception_ptr)> neverFails;  // the operations show their own failures
    switch (button) {
        case DhButton::Unlock:
            m_controller->go(DhStep::Unlock);
            break;
        case DhButton::Create:
            m_controller->go(DhStep::Create);
            break;
        case DhButton::Restore:
            m_controller->go(DhStep::Restore);
            break;
        case DhButton::Backup:
            m_controller->go(DhStep::Backup);
            break;
        case DhButton::Rotate:
            m_controller->go(DhStep::Rotate);
            break;
        case DhButton::History:
            m_controller->go(DhStep::History);
            break;
        case DhButton::VerifyPeer:
            launch(this, m_controller->verifyPeer(), neverFails);
            break;
        case DhButton::FetchPeer:
            launch(this, m_controller->fetchPeer(), neverFails);
            break;
        case DhButton::CancelRotation:
            launch(this, m_controller->cancelPending(), neverFails);
            break;
        case DhButton::AllowCloud:
            launch(this, askAllowCloud(), neverFails);
            break;
    }
}

// Reads from the page of the controller's current step, so it has to be called before an operation
// can change the step. A field that the page doesn't have gives an empty text.
QString DhDialog::fieldText(DhField field) const {
    const Page& page = m_pages[int(m_controller->state().step)];
    KeyTextField* input = page.fields.value(field);
    return input ? input->text() : QString();
}

// Runs the frame's main action, whose meaning depends on the step: Backup copies the text, Verify
// pins the peer's key, Success goes on to verifying the peer. The remaining steps are forms, which
// are validated before their operation starts.
void DhDialog::act() {
    const DhDialogState& state = m_controller->state();
    if (state.busy) return;
    if (state.step == DhStep::Backup) {
        if (const std::optional<QString> text = m_controller->backupText())
            QGuiApplication::clipboard()->setText(*text);
        return;
    }
    const std::function<void(std::exception_ptr)> neverFails;
    if (state.step == DhStep::Verify) {
        launch(this, m_controller->trust(), neverFails);
        return;
    }
    if (state.step == DhStep::Success) {
        launch(this, m_controller->verifyPeer(), neverFails);
        return;
    }
    QList<KeyTextField*> form;
    const Page& page = m_pages[int(state.step)];
    // Takes the fields the state lists rather than all on the page, so a hidden field can't block
    // the form with an error nobody sees. Each listed field must have been built for this step, as
    // the look-up otherwise yields null.
    for (DhField field : state.fields) form.append(page.fields.value(field));
    if (!validateKeyForm(form)) return;
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    // Copied out of the widget before the launch, since entering another step resets the field.
    const QString password = fieldText(DhField::Password);
    switch (state.step) {
        case DhStep::Unlock:
            launch(this, m_controller->unlock(password), neverFails);
            break;
        case DhStep::Create:
            launch(this, m_controller->create(password), neverFails);
            break;
        case DhStep::Restore:
            launch(this, m_controller->restore(fieldText(DhField::Backup), password), neverFails);
            break;
        case DhStep::Rotate:
            launch(this, m_controller->rotate(fieldText(DhField::AccountPassword), password), neverFails);
            break;
        case DhStep::History:
            launch(this, m_controller->unlockHistory(password), neverFails);
            break;
        // Of the nine steps only Home arrives here; it has no form, and Backup, Verify and Success
        // have returned above.
        default:
            break;
    }
}

QCoro::Task<void> DhDialog::askAllowCloud() {
    // The dialog may be destroyed while the question is open. After the wait self is tested first,
    // and m_controller is touched only if the dialog still exists; a refusal ends here without any
    // change.
    QPointer<DhDialog> self(this);
    QCoro::Task<bool> asking =
        confirmQuestion(this, {u"dhAllowCloudConfirm"_s, l10n::tr("s285"), l10n::tr("s286", {m_controller->peerId()}),
                               l10n::tr("s066"), l10n::tr("s287")});
    const bool allowed = co_await std::move(asking);
    if (!self || !allowed) co_return;
    QCoro::Task<void> allowing = m_controller->allowCloud();
    co_await std::move(allowing);
}

// Shows the dialog and finishes when showKeyFlow() does. The parent must not be null, because its
// window becomes the host, and keys is held by reference, so it has to outlive the dialog.
QCoro::Task<void> showDhDialog(QWidget* parent, DhController& keys, DhDialogRequest request) {
    auto* flow = new DhDialog(keys, std::move(request), parent->window());
    // The dialog deletes itself once closed, so flow must not be used after the wait below.
    flow->setAttribute(Qt::WA_DeleteOnClose);
    QCoro::Task<int> showing = showKeyFlow(parent, flow);
    co_await std::move(showing);
}

}  // namespace tarvo
