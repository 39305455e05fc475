/*
 * Drives a key dialog as a state machine: one DhDialogState holds the step, the user's choices and
 * what the step shows, and publish() sends it to the view. An operation checks its input and hands
 * a lambda to run(), which keeps busy set for the whole wait and turns an exception into the error
 * line. The private coroutine behind it awaits the key controller and then changes the step with
 * enter(), which ignores busy, or asks to close. refresh() works out the visible part anew from
 * the key controller. Either object can vanish during a wait, hence the QPointer checks.
 */
#include "tarvo_messenger/keys/dh_dialog_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/dh/dh_format.h"
#include "message_pipeline/dh/dh_key_text.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/keys/password_rules.h"
#include "tarvo_messenger/keys/secret_text.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

// Server codes of a refused key change the dialog names itself.
constexpr QLatin1StringView kInvalidCredentials{"invalid_credentials"};
constexpr QLatin1StringView kKeyAlreadyRegistered{"key_already_registered"};
// cancelRotation's answer that makes the new key current (locked).
constexpr QLatin1StringView kRotationApplied{"applied"};
constexpr QLatin1StringView kInitialHistory{"history"};
constexpr QLatin1StringView kInitialVerify{"verify"};

// The text of "key_cancel_" and the answer; cancelRotation answers no other.
const char* cancelTextKey(const QString& answer) {
    if (answer == kRotationApplied) return "key_cancel_applied";
    if (answer == "superseded"_L1) return "key_cancel_superseded";
    return "key_cancel_cancelled";
}

// Rethrows the stored exception so that the catch clauses can sort it by type. An ApiException
// with a code other than the two named here falls out of its handler and ends, like a plain
// std::exception, at the general text on the last line.
QString errorLine(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DhError& error) {
        return error.localizedMessage();
    } catch (const ApiException& error) {
        if (error.error() == kInvalidCredentials) return l10n::tr("dh_account_password_wrong");
        if (error.error() == kKeyAlreadyRegistered) return l10n::tr("s279");
    } catch (const std::exception&) {
    }
    return l10n::tr("s280");
}

}  // namespace

// m_keys and m_keysAlive name the same object: the reference is for calls, the QPointer tells
// whether the object still exists. Any initialAction other than the two tested below leaves the
// step at Home.
DhDialogController::DhDialogController(DhController& keys, QString peerId, bool noChat, QString initialAction,
                                       QObject* parent)
    : QObject(parent), m_keys(keys), m_keysAlive(&keys), m_peerId(std::move(peerId)), m_noChat(noChat) {
    connect(&keys, &QObject::destroyed, this, &DhDialogController::closeRequested);
    if (initialAction == kInitialHistory) {
        m_state.step = DhStep::History;
    } else if (initialAction == kInitialVerify) {
        // Verifying needs an unlocked identity, so a locked key starts at Unlock; unlockNow then
        // goes on to Verify by itself when there is a peer id.
        m_state.step = m_keys.identity() ? DhStep::Verify : DhStep::Unlock;
    }
    // refresh() and not publish(): nobody can be connected to the signals during construction, so
    // the view takes its first state from state().
    refresh();
}

// The three checks share one localisation key, so the caller can't tell which one failed. The
// confirmation is compared exactly: "abc" with confirmOf "abd" gives the error, even when strong
// is false.
std::optional<QString> DhDialogController::secretError(const QString& text, bool strong,
                                                       const std::optional<QString>& confirmOf) {
    if (text.isEmpty()) return u"s293"_s;
    if (strong && !isStrongKeyPassword(text)) return u"s293"_s;
    if (confirmOf && text != *confirmOf) return u"s293"_s;
    return std::nullopt;
}

std::optional<QString> DhDialogController::backupError(const QString& text) {
    if (!text.startsWith(dh_format::kBackupPrefix)) return u"s145"_s;
    return std::nullopt;
}

// The QPointer is tested first because m_keys must not be touched once the key controller is
// destroyed; the || stops before hasVault() in that case.
std::optional<QString> DhDialogController::backupText() const {
    if (!m_keysAlive || !m_keys.hasVault()) return std::nullopt;
    return m_keys.backup();
}

void DhDialogController::go(DhStep step) {
    if (m_state.busy) return;
    enter(step);
}

// Clears what belongs to the step being left. peerKey, compared and historyKey survive the change.
// Because the error is reset here, a caller that wants a line on the new step must set it after
// this call and publish again.
void DhDialogController::enter(DhStep step) {
    m_state.step = step;
    m_state.error.reset();
    m_state.lossAccepted = false;
    // Sent before publish(), so a view clears its inputs before it receives the state of the new
    // step.
    Q_EMIT stepEntered();
    publish();
}

void DhDialogController::back() {
    if (m_state.busy) return;
    if (m_state.step == DhStep::Home) {
        Q_EMIT closeRequested();
        return;
    }
    enter(DhStep::Home);
}

void DhDialogController::setCompared(bool compared) {
    // An unchanged value publishes nothing, so a view that writes the state back into its check
    // box doesn't start an endless round of signals.
    if (m_state.busy || m_state.compared == compared) return;
    m_state.compared = compared;
    publish();
}

void DhDialogController::setLossAccepted(bool accepted) {
    if (m_state.busy || m_state.lossAccepted == accepted) return;
    m_state.lossAccepted = accepted;
    publish();
}

void DhDialogController::selectHistoryKey(QString publicKey) {
    if (m_state.busy) return;
    m_state.historyKey = std::move(publicKey);
    publish();
}

// secret lives in this coroutine's frame until run() has finished, which keeps the captured
// reference valid; clearing the parameter leaves no second copy in the frame. Input that breaks
// the rule ends the call without an error line or a state change. Nothing after the await uses
// this, as the controller may be gone by then. The other operations with typed text follow the
// same pattern.
QCoro::Task<void> DhDialogController::unlock(QString password) {
    const SecretText secret(password);
    password.clear();
    if (secretError(secret.text(), false)) co_return;
    QCoro::Task<void> running = run([this, &secret] { return unlockNow(secret.text()); });
    co_await std::move(running);
}

QCoro::Task<void> DhDialogController::create(QString password) {
    const SecretText secret(password);
    password.clear();
    if (secretError(secret.text(), true)) co_return;
    QCoro::Task<void> running = run([this, &secret] { return createNow(secret.text()); });
    co_await std::move(running);
}

QCoro::Task<void> DhDialogController::restore(QString backup, QString password) {
    const SecretText backupText(backup);
    const SecretText secret(password);
    backup.clear();
    password.clear();
    // Checked as typed: a leading blank is refused before anything is called.
    if (backupError(backupText.text()) || secretError(secret.text(), false)) co_return;
    // The prefix is checked on the raw text, but the trimmed text is passed on: a backup pasted
    // with a trailing newline is accepted and loses the newline here.
    QCoro::Task<void> running =
        run([this, &backupText, &secret] { return restoreNow(backupText.text().trimmed(), secret.text()); });
    co_await std::move(running);
}

// The repeated password is not a parameter, so the caller has to compare the two beforehand, using
// confirmOf of secretError.
QCoro::Task<void> DhDialogController::rotate(QString accountPassword, QString password) {
    const SecretText account(accountPassword);
    const SecretText secret(password);
    accountPassword.clear();
    password.clear();
    // The account password must merely be non-empty, while the new key password must also be
    // strong. lossAccepted is tested here as well, so the rule doesn't depend on the view
    // disabling its button.
    if (!m_state.lossAccepted || secretError(account.text(), false) || secretError(secret.text(), true)) co_return;
    QCoro::Task<void> running = run([this, &account, &secret] { return rotateNow(account.text(), secret.text()); });
    co_await std::move(running);
}

QCoro::Task<void> DhDialogController::unlockHistory(QString password) {
    const SecretText secret(password);
    password.clear();
    if (!m_state.historyKey || secretError(secret.text(), false)) co_return;
    const QString publicKey = *m_state.historyKey;
    QCoro::Task<void> running = run([this, &publicKey, &secret] { return unlockHistoryNow(publicKey, secret.text()); });
    co_await std::move(running);
}

QCoro::Task<void> DhDialogController::verifyPeer() {
    // enter() doesn't look at busy, and run() would refuse only after the step had already
    // changed, so the check has to come first.
    if (m_state.busy) co_return;
    enter(DhStep::Verify);
    QCoro::Task<void> running = fetchPeer();
    co_await std::move(running);
}

QCoro::Task<void> DhDialogController::fetchPeer() {
    QCoro::Task<void> running = run([this] { return fetchPeerNow(); });
    co_await std::move(running);
}

QCoro::Task<void> DhDialogController::trust() {
    // compared refers to the key in peerKey, because fetchPeerNow drops the tick whenever it
    // stores a fetched key.
    if (!m_state.peerKey || !m_state.compared) co_return;
    const QString publicKey = *m_state.peerKey;
    QCoro::Task<void> running = run([this, &publicKey] { return trustNow(publicKey); });
    co_await std::move(running);
}

QCoro::Task<void> DhDialogController::cancelPending() {
    QCoro::Task<void> running = run([this] { return cancelPendingNow(); });
    co_await std::move(running);
}

QCoro::Task<void> DhDialogController::allowCloud() {
    QCoro::Task<void> running = run([this] { return allowCloudNow(); });
    co_await std::move(running);
}

// Sets busy before the operation starts, so a second call made during the wait returns at once.
// Exceptions derived from std::exception are kept in failure and handled after the wait; other
// types would pass through to the caller.
QCoro::Task<void> DhDialogController::run(std::function<QCoro::Task<void>()> operation) {
    if (m_state.busy || !m_keysAlive) co_return;
    QPointer<DhDialogController> self(this);
    m_state.busy = true;
    m_state.error.reset();
    publish();
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = operation();
        co_await std::move(running);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // The controller may have been deleted during the wait; from here on members are used, so this
    // test must stay ahead of them. A failure is then dropped, as there is no state left to show
    // it in.
    if (!self) co_return;
    if (failure) m_state.error = errorLine(failure);
    // busy is cleared before publishing, so the view gets the error line and usable controls in
    // one state; failed() follows once that state has been delivered.
    m_state.busy = false;
    publish();
    if (failure) Q_EMIT failed();
}

QCoro::Task<void> DhDialogController::unlockNow(QString password) {
    QPointer<DhDialogController> self(this);
    QCoro::Task<void> unlocking = m_keys.unlock(std::move(password));
    co_await std::move(unlocking);
    if (!self) co_return;
    if (m_peerId.isEmpty()) {
        enter(DhStep::Home);
        co_return;
    }
    enter(DhStep::Verify);
    // Calls fetchPeerNow and not fetchPeer: this already executes inside run(), and a nested run()
    // would see busy and do nothing. If the fetch throws, the key stays unlocked and the error
    // appears on the Verify step.
    QCoro::Task<void> fetching = fetchPeerNow();
    co_await std::move(fetching);
}

QCoro::Task<void> DhDialogController::createNow(QString password) {
    QPointer<DhDialogController> self(this);
    QCoro::Task<void> creating = m_keys.create(std::move(password));
    co_await std::move(creating);
    if (self) enter(DhStep::Success);
}

QCoro::Task<void> DhDialogController::restoreNow(QString backup, QString password) {
    QPointer<DhDialogController> self(this);
    QCoro::Task<void> restoring = m_keys.restore(std::move(backup), std::move(password));
    co_await std::move(restoring);
    if (!self) co_return;
    // Reached only when the restore succeeded; after an exception the view keeps the backup text
    // for another try.
    Q_EMIT backupConsumed();
    enter(DhStep::Home);
}

QCoro::Task<void> DhDialogController::rotateNow(QString accountPassword, QString password) {
    QPointer<DhDialogController> self(this);
    QCoro::Task<void> rotating = m_keys.rotate(std::move(accountPassword), std::move(password));
    co_await std::move(rotating);
    if (self) enter(DhStep::Success);
}

QCoro::Task<void> DhDialogController::unlockHistoryNow(QString publicKey, QString password) {
    QPointer<DhDialogController> self(this);
    QCoro::Task<void> unlocking = m_keys.unlockHistory(std::move(publicKey), std::move(password));
    co_await std::move(unlocking);
    if (self) Q_EMIT closeRequested();
}

// The exceptions thrown here end up in run(), which shows their message. An empty peer id or the
// user's own is refused before any fetch.
QCoro::Task<void> DhDialogController::fetchPeerNow() {
    if (m_peerId.isEmpty() || m_peerId == m_keys.client().userId()) {
        throw DhError(l10n::text("s281"), DhError::Kind::Keys);
    }
    QPointer<DhDialogController> self(this);
    QCoro::Task<std::optional<QString>> fetching = m_keys.fetchKey(m_peerId);
    const std::optional<QString> key = co_await std::move(fetching);
    if (!self) co_return;
    // Thrown before peerKey is assigned, so a key from an earlier fetch and its tick stay as they
    // were.
    if (!key) throw DhError(l10n::text("s282"), DhError::Kind::Keys);
    m_state.peerKey = key;
    // Reset even when the same key comes back: the user has to confirm the comparison after each
    // successful fetch.
    m_state.compared = false;
    publish();
}

QCoro::Task<void> DhDialogController::trustNow(QString publicKey) {
    QPointer<DhDialogController> self(this);
    QCoro::Task<void> trusting = m_keys.trust(m_peerId, std::move(publicKey));
    co_await std::move(trusting);
    if (self) Q_EMIT closeRequested();
}

QCoro::Task<void> DhDialogController::cancelPendingNow() {
    QPointer<DhDialogController> self(this);
    QCoro::Task<QString> cancelling = m_keys.cancelRotation();
    const QString answer = co_await std::move(cancelling);
    if (!self) co_return;
    // After "applied" the new key is current but locked, so the user goes on to Unlock; other
    // answers lead Home. The error line is set afterwards because enter() clears it, and it lasts
    // because run() leaves the error alone on success.
    enter(answer == kRotationApplied ? DhStep::Unlock : DhStep::Home);
    // Shown in the error line on success too: it tells how the rotation ended.
    m_state.error = l10n::tr(cancelTextKey(answer));
    publish();
}

QCoro::Task<void> DhDialogController::allowCloudNow() {
    QPointer<DhDialogController> self(this);
    QCoro::Task<void> allowing = m_keys.allowCloud(m_peerId);
    co_await std::move(allowing);
    if (self) Q_EMIT closeRequested();
}

// Rebuilds the derived fields without emitting. They are all reset before the switch, so a step
// sets just what it shows, and a new derived field needs its reset here too or it would leak from
// one step into the next. If the key controller is gone, the last state stays.
void DhDialogController::refresh() {
    if (!m_keysAlive) return;
    DhDialogState& s = m_state;
    const bool unlocked = m_keys.identity().has_value();
    const std::optional<QString> ownPublic = m_keys.ownPublic();
    s.rotationPending = m_keys.rotationPending();
    s.ownUserId = m_keys.client().userId();
    s.showOwnId = false;
    s.ownFingerprint.reset();
    s.peerFingerprint.reset();
    s.peerChanged = false;
    s.buttons.clear();
    s.fields.clear();
    s.showCheckBox = false;
    s.historyKeys.clear();
    s.actionKey.reset();
    s.actionEnabled = true;

    switch (s.step) {
        case DhStep::Home:
            if (s.rotationPending) {
                s.buttons = {DhButton::Rotate, DhButton::CancelRotation};
            } else {
                if (!unlocked) {
                    // With a locked key and no pending rotation, an existing vault gives Unlock,
                    // Restore, Rotate. Without a vault it is Create, Restore, Rotate, or just
                    // Restore, Rotate when requiresDh() holds.
                    if (m_keys.hasVault()) s.buttons << DhButton::Unlock;
                    if (!m_keys.hasVault() && !m_keys.requiresDh()) s.buttons << DhButton::Create;
                    s.buttons << DhButton::Restore;
                } else {
                    s.showOwnId = true;
                    if (ownPublic) s.ownFingerprint = publicFingerprint(*ownPublic);
                    s.buttons << DhButton::VerifyPeer << DhButton::Backup;
                }
                s.buttons << DhButton::Rotate;
            }
            if (!m_keys.archivedVaults().empty()) s.buttons << DhButton::History;
            if (m_noChat && m_keys.requiresDh() && m_keys.canUseCloud(m_peerId) && !m_keys.cloudAllowed(m_peerId)) {
                s.buttons << DhButton::AllowCloud;
            }
            break;
        case DhStep::Unlock:
            // A pending rotation takes away the password field and the action, leaving cancelling
            // or rotating.
            if (s.rotationPending) {
                s.buttons << DhButton::CancelRotation;
            } else {
                s.fields << DhField::Password;
                s.actionKey = u"s295"_s;
            }
            s.buttons << DhButton::Rotate;
            break;
        case DhStep::Create:
            s.fields << DhField::Password << DhField::Confirmation;
            s.actionKey = u"s294"_s;
            break;
        case DhStep::Restore:
            s.fields << DhField::Backup << DhField::Password;
            s.actionKey = u"s297"_s;
            break;
        case DhStep::Rotate:
            if (s.rotationPending) s.buttons << DhButton::CancelRotation;
            s.fields << DhField::AccountPassword << DhField::Password << DhField::Confirmation;
            s.showCheckBox = true;
            s.actionKey = u"dh_rotate_confirm"_s;
            s.actionEnabled = s.lossAccepted;
            break;
        case DhStep::Verify:
            s.showOwnId = true;
            if (ownPublic) s.ownFingerprint = publicFingerprint(*ownPublic);
            s.buttons << DhButton::FetchPeer;
            if (s.peerKey) {
                const std::optional<QString> pinned = m_keys.pinnedKey(m_peerId);
                // No pinned key is not a change: nothing pinned and B fetched gives false, A
                // pinned and B fetched gives true, B pinned and B fetched gives false.
                s.peerChanged = pinned && *pinned != *s.peerKey;
                s.peerFingerprint = publicFingerprint(*s.peerKey);
                s.showCheckBox = true;
                s.actionKey = u"s306"_s;
                s.actionEnabled = s.compared;
            }
            break;
        case DhStep::Backup:
            // The backup text is not put into the state, which is handed to every listener of
            // stateChanged; the view asks backupText() for it.
            s.actionKey = u"s301"_s;
            break;
        case DhStep::History:
            for (const nlohmann::ordered_json& vault : m_keys.archivedVaults()) {
                const QString key = requireString(vault, dh_format::kVaultPublicKey);
                s.historyKeys.append({key, publicFingerprint(key)});
            }
            // Preselects the first archived key but keeps a choice already made. With no archive
            // and no choice, the step has neither a password field nor an action.
            if (!s.historyKey && !s.historyKeys.isEmpty()) s.historyKey = s.historyKeys.first().first;
            if (s.historyKey) {
                s.fields << DhField::Password;
                s.actionKey = u"s295"_s;
            }
            break;
        case DhStep::Success:
            if (ownPublic) s.ownFingerprint = publicFingerprint(*ownPublic);
            s.buttons << DhButton::Backup;
            s.actionKey = u"s303"_s;
            // Without a peer the action is still shown but disabled, since there is nobody to
            // verify.
            s.actionEnabled = !m_peerId.isEmpty();
            break;
    }
}

void DhDialogController::publish() {
    refresh();
    Q_EMIT stateChanged(m_state);
}

}  // namespace tarvo
