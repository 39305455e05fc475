/*
 * Sends an account password change as one request and reports failures as localisation keys.
 * save() copies both texts, turns away a second call through the busy flag, publishes, awaits the
 * reply and publishes again. The static field checks are for the form to call beforehand; save()
 * does not run them itself.
 */
#include "tarvo_messenger/keys/password_settings_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/keys/password_keys.h"
#include "tarvo_messenger/keys/password_rules.h"
#include "tarvo_messenger/keys/secret_text.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;
namespace keys = password_keys;

namespace {

// The server's invalid_password and the local newError() rule share s021, so both refusals read
// the same. A code not listed here gets the general password_failed.
QString errorKeyOf(const ApiException& failure) {
    const QString& code = failure.error();
    if (code == QLatin1StringView(keys::kInvalidCurrentPassword)) return u"password_wrong"_s;
    if (code == QLatin1StringView(keys::kInvalidPassword)) return u"s021"_s;
    if (code == QLatin1StringView(keys::kTooManyAttempts)) return u"password_limited"_s;
    if (code == QLatin1StringView(keys::kLocalAccountSessionRequired)) return u"password_local_only"_s;
    return u"password_failed"_s;
}

// The request body; its strings are wiped by the caller once sent.
nlohmann::ordered_json changeBody(const QString& currentPassword, const QString& newPassword) {
    return {{keys::kCurrentPassword, toStd(currentPassword)}, {keys::kNewPassword, toStd(newPassword)}};
}

}  // namespace

PasswordSettingsController::PasswordSettingsController(ApiTransport& transport, QObject* parent)
    : QObject(parent), m_transport(transport) {}

std::optional<QString> PasswordSettingsController::currentError(const QString& text) {
    if (text.isEmpty()) return u"password_current"_s;
    return std::nullopt;
}

std::optional<QString> PasswordSettingsController::newError(const QString& text) {
    if (!isAcceptableAccountPassword(text)) return u"s021"_s;
    return std::nullopt;
}

std::optional<QString> PasswordSettingsController::confirmationError(const QString& text, const QString& newPassword) {
    if (text != newPassword) return u"password_mismatch"_s;
    return std::nullopt;
}

QCoro::Task<void> PasswordSettingsController::save(QString currentPassword, QString newPassword) {
    // Copied before the busy test, so the copies are wiped on that early return too.
    const SecretText current(currentPassword);
    const SecretText next(newPassword);
    currentPassword.clear();
    newPassword.clear();
    if (m_state.busy) co_return;
    QPointer<PasswordSettingsController> self(this);
    m_state.busy = true;
    m_state.error.reset();
    publish();
    std::optional<QString> error;
    try {
        nlohmann::ordered_json body = changeBody(current.text(), next.text());
        QCoro::Task<nlohmann::ordered_json> request =
            m_transport.request(u"POST"_s, QString::fromLatin1(keys::kChangePath), body);
        // Done before the await, so body does not hold the plain passwords while the reply is
        // outstanding. get_ref reaches the stored string itself; get would return a copy and leave
        // the original untouched.
        for (auto& value : body) wipe(value.get_ref<std::string&>());
        const nlohmann::ordered_json reply = co_await std::move(request);
        // A reply counts as success only with an explicit true; a missing or false
        // password_changed ends as password_failed.
        if (optionalBool(reply, keys::kPasswordChanged) != true) throw StateError("Invalid response");
    } catch (const ApiException& failure) {
        error = errorKeyOf(failure);
    } catch (const std::exception&) {
        error = u"password_failed"_s;
    }
    if (!self) co_return;
    m_state.error = error;
    m_state.busy = false;
    publish();
    // Emitted after the last publish, so listeners find the state idle and without an error.
    if (!error) Q_EMIT changed();
}

void PasswordSettingsController::publish() {
    Q_EMIT stateChanged(m_state);
}

}  // namespace tarvo
