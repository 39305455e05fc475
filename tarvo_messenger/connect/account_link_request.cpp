/*
 * Builds the form around an AccountLinkController and keeps it in step with the controller's
 * state. Edits flow from the text field into the controller, the frame's action reaches act, and
 * each stateChanged comes back through render, which sets the texts, visibility and enabled state
 * from the state alone. showAccountLinkRequest creates the form, ties it to the widget that asked
 * for it and waits until it is closed.
 */
#include "tarvo_messenger/connect/account_link_request.h"

#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tarvo_messenger/connect/account_link_controller.h"
#include "tarvo_messenger/connect/connect_keys.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

AccountLinkRequest::AccountLinkRequest(std::shared_ptr<ApiTransport> transport, QString identifier, QString purpose,
                                       QWidget* hostWindow, QWidget* parent)
    : KeyFlowDialog(hostWindow, parent) {
    setObjectName(u"accountLinkRequest"_s);
    m_controller = new AccountLinkController(std::move(transport), std::move(identifier), std::move(purpose), this);

    auto* help = new QLabel;
    help->setObjectName(u"accountLinkHelp"_s);
    help->setWordWrap(true);
    m_helpText = help;
    // The field validates with the same function that gates submitTask, so text the form lets
    // through is not silently dropped by the controller.
    m_contact = new KeyTextField(u"account_contact"_s, &AccountLinkController::contactError, true);
    m_contact->setObjectName(u"accountLinkContact"_s);
    m_contact->edit()->setText(m_controller->state().address);
    auto* error = new QLabel;
    error->setObjectName(u"accountLinkError"_s);
    error->setWordWrap(true);
    error->setProperty("role", u"error"_s);
    m_errorText = error;

    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->addWidget(help);
    column->addWidget(m_contact);
    column->addWidget(error);
    column->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(form);
    frame()->setBody(scroll);
    const bool reset = m_controller->purpose() == QLatin1StringView(connect_keys::kPurposeReset);
    frame()->setTitle(l10n::tr(reset ? "account_forgot" : "account_resend"));

    // textEdited fires for typing but not for setText, so filling in the initial address above is
    // not echoed back.
    connect(m_contact->edit(), &QLineEdit::textEdited, m_controller, &AccountLinkController::setAddress);
    connect(frame(), &KeyFlowFrame::backRequested, this, &AccountLinkRequest::reject);
    connect(frame(), &KeyFlowFrame::actionTriggered, this, &AccountLinkRequest::act);
    connect(m_controller, &AccountLinkController::stateChanged, this, &AccountLinkRequest::render);
    // The controller has emitted nothing yet, so the first drawing has to be done by hand.
    render(m_controller->state());
}

// One button serves two steps: it sends the request, and once sent is true it closes the form as
// accepted.
void AccountLinkRequest::act() {
    if (m_controller->state().sent) {
        accept();
        return;
    }
    if (!validateKeyForm({m_contact})) return;
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    m_controller->submit();
}

void AccountLinkRequest::render(const AccountLinkState& state) {
    setBusy(state.busy);
    frame()->setAction(l10n::tr(state.sent ? "s073" : "account_request_link"));
    m_helpText->setText(l10n::tr(state.sent ? "account_link_accepted" : "account_recovery_help"));
    m_contact->setVisible(!state.sent);
    m_contact->setEnabled(!state.busy);
    m_errorText->setVisible(state.error.has_value());
    m_errorText->setText(state.error ? l10n::tr(*state.error) : QString());
}

QCoro::Task<void> showAccountLinkRequest(QWidget* context, std::shared_ptr<ApiTransport> transport, QString identifier,
                                         QString purpose) {
    auto* flow =
        new AccountLinkRequest(std::move(transport), std::move(identifier), std::move(purpose), context->window());
    // The flow is created without a parent, so closing it is what frees it.
    flow->setAttribute(Qt::WA_DeleteOnClose);
    // If the asking widget goes away first, the request is rejected instead of staying open
    // without its context.
    QObject::connect(context, &QObject::destroyed, flow, &AccountLinkRequest::reject);
    co_await showKeyFlow(context, flow);
}

}  // namespace tarvo
