/*
 * Decides whether the safety terms stand in the user's way and records the consent.
 * ensureSafetyConsent() fetches the terms and calls the injected ask when consent is due;
 * ConsentController holds the two ticks behind such a question and posts the answer. The
 * controller signals a copy of its rules as ConsentState after each change, and a failed post
 * leaves it ready for another try.
 */
#include "tarvo_messenger/safety/safety_consent.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/safety/safety_keys.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

// Strict on type: a missing key, the string "true" or the number 1 all count as false.
bool isTrue(const nlohmann::ordered_json& reply, const char* key) {
    const auto* value = optionalValue(reply, key);
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

QCoro::Task<bool> ensureSafetyConsent(std::shared_ptr<ApiTransport> transport, bool registration,
                                      std::function<void(const QString&)> onAccepted, ConsentAsk ask) {
    const QString path = QString::fromLatin1(registration ? safety_keys::kOptions : safety_keys::kPolicy);
    nlohmann::ordered_json reply;
    bool noTerms = false;
    try {
        reply = co_await transport->request(u"GET"_s, path, std::nullopt);
    } catch (const ApiException& failure) {
        // Only 404 means "no terms"; rethrowing the rest keeps a server error from passing as
        // consent.
        if (failure.status() != 404) throw;
        noTerms = true;
    }
    if (noTerms) co_return true;
    if (!reply.is_object()) throw TypeError("Invalid safety terms");
    if (!isTrue(reply, safety_keys::kEnabled) || isTrue(reply, safety_keys::kAccepted)) co_return true;
    // Read only once consent is due, so a reply of {"enabled": false} needs no version.
    const QString version = requireString(reply, safety_keys::kVersion);
    const bool yes = co_await ask(version);
    if (yes && onAccepted) onAccepted(version);
    co_return yes;
}

QCoro::Task<void> postSafetyConsent(std::shared_ptr<ApiTransport> transport, QString version) {
    nlohmann::ordered_json body = {{safety_keys::kVersion, toStd(version)}, {safety_keys::kAdultEligible, true}};
    co_await transport->request(u"POST"_s, QString::fromLatin1(safety_keys::kConsent), std::move(body));
}

ConsentController::ConsentController(std::shared_ptr<ApiTransport> transport, QString version, bool registration,
                                     QObject* parent)
    : QObject(parent), m_transport(std::move(transport)), m_version(std::move(version)), m_registration(registration) {}

void ConsentController::setAdult(bool adult) {
    if (m_state.busy) return;
    m_state.adult = adult;
    publish();
}

void ConsentController::setAgree(bool agree) {
    if (m_state.busy) return;
    m_state.agree = agree;
    publish();
}

void ConsentController::accept() {
    if (!m_state.canContinue()) return;
    // QCoro tasks start at once and run on when the Task object is dropped, so nothing has to hold
    // it.
    auto task = acceptTask();
    Q_UNUSED(task);  // acceptTask() reports its own failures
}

QCoro::Task<void> ConsentController::acceptTask() {
    QPointer<ConsentController> self(this);
    m_state.busy = true;
    m_state.error.reset();
    publish();
    bool failed = false;
    try {
        // At registration nothing is awaited, so accepted() is emitted before accept() returns.
        if (!m_registration) co_await postSafetyConsent(m_transport, m_version);
    } catch (const std::exception&) {
        failed = true;  // shown as "safety_failed"; the user may press again
    }
    // The controller may have been destroyed during the post; no member may be touched before this
    // check.
    if (!self) co_return;
    if (failed) {
        m_state.busy = false;
        m_state.error = u"safety_failed"_s;
        publish();
        co_return;
    }
    // busy is left on, so a second accept() cannot post again after a success.
    Q_EMIT accepted();
}

void ConsentController::publish() {
    Q_EMIT stateChanged(m_state);
}

}  // namespace tarvo
