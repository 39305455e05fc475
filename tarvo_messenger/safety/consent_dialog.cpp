/*
 * Shows the consent form as a view of a ConsentController. Ticks and Continue go to the
 * controller, its stateChanged signal comes back to render, and its accepted signal closes the
 * dialog; Continue does not close it directly. askSafetyConsent opens the dialog over the asking
 * widget's window, waits, and reports whether it ended as accepted.
 */
#include "tarvo_messenger/safety/consent_dialog.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/safety/legal_links.h"
#include "tarvo_messenger/safety/safety_consent.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/fitting_scroll_area.h"
#include "tarvo_messenger/theme/wrapping_check_box.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

ConsentDialog::ConsentDialog(std::shared_ptr<ApiTransport> transport, QString version, bool registration,
                             UrlOpener openUrl, QWidget* parent)
    : QDialog(parent), m_openUrl(std::move(openUrl)) {
    setObjectName(u"consentDialog"_s);
    setWindowTitle(l10n::tr("safety_welcome"));
    // A child of the dialog, so both go together. It has to exist before the connections and the
    // first render below.
    m_controller = new ConsentController(std::move(transport), std::move(version), registration, this);

    auto* help = new QLabel(l10n::tr("safety_consent_help"));
    help->setWordWrap(true);
    auto* legal = new QPushButton(l10n::tr("safety_legal"));
    legal->setObjectName(u"consentLegal"_s);
    setButtonKind(legal, ButtonKind::Text, Icon::OpenInNew);
    // As a QDialog button it would otherwise be auto-default and could be pressed by Enter; the
    // other two buttons are set the same way.
    legal->setAutoDefault(false);
    m_adult = new WrappingCheckBox(l10n::tr("safety_adult"));
    m_adult->setObjectName(u"consentAdult"_s);
    m_agree = new WrappingCheckBox(l10n::tr("safety_agree"));
    m_agree->setObjectName(u"consentAgree"_s);
    // Starts empty; render fills, shows and hides it.
    m_error = new QLabel;
    m_error->setObjectName(u"consentError"_s);
    m_error->setProperty("role", u"error"_s);
    m_error->setWordWrap(true);
    m_cancel = new QPushButton(l10n::tr("safety_cancel"), this);
    m_cancel->setObjectName(u"consentCancel"_s);
    setButtonKind(m_cancel, ButtonKind::Text);
    m_cancel->setAutoDefault(false);
    m_continue = new QPushButton(l10n::tr("safety_continue"), this);
    m_continue->setObjectName(u"consentContinue"_s);
    m_continue->setAutoDefault(false);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(help);
    column->addWidget(legal, 0, Qt::AlignLeft);
    column->addWidget(m_adult);
    column->addWidget(m_agree);
    column->addWidget(m_error);
    column->addStretch(1);
    auto* scroll = new FittingScrollArea(this);
    scroll->setWidget(body);
    auto* heading = new QLabel(l10n::tr("safety_welcome"), this);
    auto* layout = new QVBoxLayout(this);
    styleDialog(this, layout, heading);
    preferDialogWidth(this, kDialogMaxWidth);
    layout->addWidget(heading);
    // The stretch of 1 gives spare height to the scrolling part, so the buttons keep their place
    // below it.
    layout->addWidget(scroll, 1);
    layout->addLayout(dialogActions({m_cancel, m_continue}));

    connect(legal, &QPushButton::clicked, this, [this] {
        // Dropping a QCoro task does not cancel it: the coroutine runs on to its end by itself.
        auto task = legalLinks(this, m_openUrl);
        Q_UNUSED(task);  // never fails
    });
    // toggled also fires when render changes a box, which calls the controller again. The loop
    // ends there, because setChecked emits nothing when the value is already set.
    connect(m_adult, &QCheckBox::toggled, m_controller, &ConsentController::setAdult);
    connect(m_agree, &QCheckBox::toggled, m_controller, &ConsentController::setAgree);
    connect(m_cancel, &QPushButton::clicked, this, &ConsentDialog::reject);
    connect(m_continue, &QPushButton::clicked, m_controller, &ConsentController::accept);
    connect(m_controller, &ConsentController::accepted, this, &ConsentDialog::accept);
    connect(m_controller, &ConsentController::stateChanged, this, &ConsentDialog::render);
    // The starting state is drawn by hand, since stateChanged was connected only just above and
    // reports later changes.
    render(m_controller->state());
}

// Escape and the window's close button reach this override through QDialog as well as Cancel does,
// so one test covers all three. While busy the call returns without closing, and the dialog stays
// open for the controller's answer.
void ConsentDialog::reject() {
    if (m_controller->state().busy) return;
    QDialog::reject();
}

// Sets every state-dependent widget from the given state on each call, so no call relies on what
// an earlier one left behind. Both boxes and Cancel are locked while busy, so the statements
// cannot be changed while they are being sent.
void ConsentDialog::render(const ConsentState& state) {
    m_adult->setChecked(state.adult);
    m_agree->setChecked(state.agree);
    m_adult->setEnabled(!state.busy);
    m_agree->setEnabled(!state.busy);
    m_cancel->setEnabled(!state.busy);
    m_continue->setEnabled(state.canContinue());
    // The error holds a translation key, not text. With no error the label is hidden, which also
    // frees its row in the layout, and the old message is cleared.
    m_error->setVisible(state.error.has_value());
    m_error->setText(state.error ? l10n::tr(*state.error) : QString());
}

QCoro::Task<bool> askSafetyConsent(QWidget* context, std::shared_ptr<ApiTransport> transport, QString version,
                                   bool registration, UrlOpener openUrl) {
    if (!context) co_return false;
    // Guarded because the window owns the dialog and may delete it during the wait.
    QPointer<ConsentDialog> dialog = new ConsentDialog(std::move(transport), std::move(version), registration,
                                                       std::move(openUrl), context->window());
    // The answer belongs to the asking screen and no longer counts once it is gone.
    QObject::connect(context, &QObject::destroyed, dialog, &ConsentDialog::reject);
    const int result = co_await openDialog(dialog);
    // Still set only if the window has not deleted the dialog already; deleteLater waits for the
    // event loop, so handlers of the dialog can return first.
    if (dialog) dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

}  // namespace tarvo
