/*
 * Lets the user change the password in a form of three fields. Saving validates the form and
 * launches the controller's coroutine; state changes come back through render(), and success comes
 * as a separate signal that clears the fields, shows a brief notice on the host window and closes
 * the dialog. The controller is created first because the connections and the first drawing need
 * it.
 */
#include "tarvo_messenger/password_settings.h"

#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/keys/password_settings_controller.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kNoticeMs = 4000;
constexpr int kNoticeMargin = 24;

// A short notice at the bottom of window that goes by itself.
void showShortNotice(QWidget* window, const QString& text) {
    auto* notice = new QLabel(text, window);
    notice->setObjectName(u"shortNotice"_s);
    notice->setProperty("role", u"notice"_s);
    notice->setMargin(12);
    // The label is in no layout, so it must be sized by hand before its width and height are used
    // for the position. A notice of 200 by 40 in a window of 800 by 600 lands at x 300, y 536.
    notice->adjustSize();
    notice->move((window->width() - notice->width()) / 2, window->height() - notice->height() - kNoticeMargin);
    notice->show();
    notice->raise();
    // The notice is also the timer's context, so if the window is destroyed earlier and takes it
    // along, the timer does nothing.
    QTimer::singleShot(kNoticeMs, notice, &QObject::deleteLater);
}

}  // namespace

PasswordSettings::PasswordSettings(ApiTransport& transport, QWidget* hostWindow, QWidget* parent)
    : KeyFlowDialog(hostWindow, parent) {
    setObjectName(u"passwordSettings"_s);
    m_controller = new PasswordSettingsController(transport, this);

    auto* help = new QLabel(l10n::tr("password_change_help"));
    help->setWordWrap(true);
    m_error = new QLabel;
    m_error->setObjectName(u"passwordError"_s);
    m_error->setWordWrap(true);
    m_error->setProperty("role", u"error"_s);
    m_current = new KeyPasswordField(u"password_current"_s, &PasswordSettingsController::currentError, false);
    m_current->setObjectName(u"passwordCurrent"_s);
    m_new = new KeyPasswordField(u"password_new"_s, &PasswordSettingsController::newError, false);
    m_new->setObjectName(u"passwordNew"_s);
    m_confirm = new KeyPasswordField(
        u"password_confirm"_s,
        [this](const QString& text) { return PasswordSettingsController::confirmationError(text, m_new->text()); },
        true);
    m_confirm->setObjectName(u"passwordConfirm"_s);

    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(help);
    column->addWidget(m_error);
    column->addWidget(m_current);
    column->addWidget(m_new);
    column->addWidget(m_confirm);
    column->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(form);
    frame()->setBody(scroll);
    frame()->setTitle(l10n::tr("password_change"));
    frame()->setAction(l10n::tr("password_change"));

    connect(frame(), &KeyFlowFrame::backRequested, this, &PasswordSettings::reject);
    connect(frame(), &KeyFlowFrame::actionTriggered, this, &PasswordSettings::save);
    connect(m_controller, &PasswordSettingsController::stateChanged, this, &PasswordSettings::render);
    connect(m_controller, &PasswordSettingsController::changed, this, &PasswordSettings::finish);
    // The controller was created before the connections, so its starting state has to be drawn by
    // hand.
    render(m_controller->state());
}

// Does nothing while a save is running or when validation fails. It never closes the dialog
// itself: success arrives through changed and finish(), failure through the state's error.
void PasswordSettings::save() {
    if (m_controller->state().busy || !validateKeyForm({m_current, m_new, m_confirm})) return;
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    const std::function<void(std::exception_ptr)> neverFails;  // save() shows its own failures
    launch(static_cast<QObject*>(m_controller), m_controller->save(m_current->text(), m_new->text()), neverFails);
}

void PasswordSettings::finish() {
    // Clears the typed passwords from the fields before the dialog closes.
    for (KeyPasswordField* field : {m_current, m_new, m_confirm}) field->reset();
    // The notice goes on the parent's window because this dialog is about to close and would take
    // it along. Without a parent widget no notice is shown.
    if (QWidget* host = parentWidget() ? parentWidget()->window() : nullptr) {
        showShortNotice(host, l10n::tr("password_changed"));
    }
    accept();
}

void PasswordSettings::render(const PasswordSettingsState& state) {
    setBusy(state.busy);
    m_error->setVisible(state.error.has_value());
    // The state's error is a text key, translated here; with no error the hidden label is emptied.
    m_error->setText(state.error ? l10n::tr(*state.error) : QString());
    for (KeyPasswordField* field : {m_current, m_new, m_confirm}) field->setEnabled(!state.busy);
}

QCoro::Task<void> showPasswordSettings(QWidget* context, ApiTransport& transport) {
    auto* flow = new PasswordSettings(transport, context->window());
    // The dialog deletes itself on closing, so the coroutine only waits for the end and does not
    // use flow again.
    flow->setAttribute(Qt::WA_DeleteOnClose);
    QCoro::Task<int> showing = showKeyFlow(context, flow);
    co_await std::move(showing);
}

}  // namespace tarvo
