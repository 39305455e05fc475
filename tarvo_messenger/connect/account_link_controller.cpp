/*
 * Posts a request for an account link and turns the outcome into a small state for a view to draw.
 * Typed text comes in through setAddress, submit starts the coroutine, and stateChanged goes out
 * when the request begins and again when it ends. busy and sent together gate the coroutine: a
 * second submit is ignored while one is running and after the server has accepted. A failure
 * leaves sent false, so the user can correct the address and try again.
 */
#include "tarvo_messenger/connect/account_link_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/connect/connect_keys.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

AccountLinkController::AccountLinkController(std::shared_ptr<ApiTransport> transport, QString identifier,
                                             QString purpose, QObject* parent)
    : QObject(parent), m_transport(std::move(transport)), m_purpose(std::move(purpose)) {
    m_state.address = initialAddress(identifier);
}

// Tests the shape alone: "a@b" and "+1" pass, while "maria" and empty text give the key.
std::optional<QString> AccountLinkController::contactError(const QString& text) {
    if (text.contains(u'@') || text.startsWith(u'+')) return std::nullopt;
    return u"account_contact_invalid"_s;
}

QString AccountLinkController::initialAddress(const QString& identifier) {
    return contactError(identifier) ? QString() : identifier;
}

// Publishes nothing, because the text comes from the field that already shows it.
void AccountLinkController::setAddress(QString text) {
    m_state.address = std::move(text);
}

void AccountLinkController::submit() {
    auto task = submitTask();
    Q_UNUSED(task);  // submitTask() reports its own failures
}

QCoro::Task<void> AccountLinkController::submitTask() {
    if (m_state.busy || m_state.sent || contactError(m_state.address)) co_return;
    QPointer<AccountLinkController> self(this);
    m_state.busy = true;
    m_state.error.reset();
    publish();
    std::shared_ptr<ApiTransport> transport = m_transport;  // outlives this object while awaited
    std::optional<QString> error;
    try {
        nlohmann::ordered_json body = {{connect_keys::kUsername, toStd(m_state.address.trimmed())},
                                       {connect_keys::kPurpose, toStd(m_purpose)}};
        co_await transport->request(u"POST"_s, QString::fromLatin1(connect_keys::kLinkRequest), std::move(body));
    } catch (const ApiException& failure) {
        if (failure.error() == QLatin1StringView(connect_keys::kContactRegistrationUnavailable)) {
            error = u"account_channel_unavailable"_s;
        } else if (failure.error() == QLatin1StringView(connect_keys::kTooManyAttempts)) {
            error = u"password_limited"_s;
        } else {
            error = u"account_link_failed"_s;
        }
    } catch (const std::exception&) {
        error = u"account_link_failed"_s;
    }
    // The object may have died during the await. Until here the code after it touches locals
    // alone; members may be used from this line on.
    if (!self) co_return;
    m_state.sent = !error;
    m_state.error = error;
    m_state.busy = false;
    publish();
}

void AccountLinkController::publish() {
    Q_EMIT stateChanged(m_state);
}

}  // namespace tarvo
