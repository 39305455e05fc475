/*
 * Turns user actions on one conversation's pads into pad controller calls and sends the view a
 * full state snapshot as things change. The public coroutines go through run(), which holds the
 * busy flag, turns exceptions into the error line and publishes before and after the operation.
 * The mode is derived, not set: refresh() works it out from unlockPadId and padFile, so changing
 * those two fields and publishing is what switches between list and password form. Code that
 * touches members after a co_await first checks a QPointer to this, since the dialog may be
 * destroyed meanwhile.
 */
#include "tarvo_messenger/keys/otp_dialog_controller.h"

#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/async/background.h"
#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/keys/password_rules.h"
#include "tarvo_messenger/keys/secret_text.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/otp/otp_module_keys.h"
#include "tarvo_messenger/otp_controller.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;
namespace keys = otp_module_keys;

namespace {

const QChar kMiddleDot(0x00B7);

QString padTitle(const QString& padId, const nlohmann::ordered_json& record) {
    return optionalString(record, keys::kLabel).value_or(QString()) + u' ' + kMiddleDot + u' ' + padId;
}

// The pad file's bytes, read whole on a worker; strict UTF-8 is checked
// there too, so a failure never leaves a plain copy behind.
SecretBytes readPadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw StateError("Cannot read the pad file");
    // One byte past the limit tells a file that grew since it was picked.
    QByteArray bytes = file.read(OtpDialogController::kMaxPadFileBytes + 1);
    if (bytes.size() > OtpDialogController::kMaxPadFileBytes) {
        // Overwritten before the throw, because a QByteArray frees its memory without clearing it.
        wipe(bytes);
        throw StateError(l10n::text("s130"));
    }
    if (!isValidUtf8(bytes)) {
        wipe(bytes);
        throw FormatError("Invalid UTF-8");
    }
    return SecretBytes(std::move(bytes));
}

// A missing key or a value of another type counts as false, so an odd status never throws here.
bool isTrue(const nlohmann::ordered_json& status, const char* key) {
    const auto it = status.find(key);
    return it != status.end() && it->is_boolean() && it->get<bool>();
}

// The arguments of "s136", or none when the stored status lacks its counts
// (a reservation whose answer named no "remaining"): a rebuild never throws.
std::optional<QStringList> statusLine(const nlohmann::ordered_json& status) {
    if (!status.is_object()) return std::nullopt;
    qint64 remaining = 0;
    qint64 used = 0;
    try {
        remaining = requireInt(status, keys::kRemaining);
        used = requireInt(status, keys::kUsed);
    } catch (const FormatError&) {
        return std::nullopt;
    }
    // Ownership is tested before registration: a status with both flags true reads writer_this,
    // and one with neither reads writer_new.
    const QString writer = isTrue(status, keys::kWriterOwned)        ? l10n::tr("writer_this")
                           : isTrue(status, keys::kWriterRegistered) ? l10n::tr("writer_other")
                                                                     : l10n::tr("writer_new");
    return QStringList{QString::number(remaining), QString::number(used), writer};
}

}  // namespace

// m_pads is a plain reference and cannot tell when its object dies. m_padsAlive watches the same
// object, and lock(), run() and refresh() test it before they touch m_pads.
OtpDialogController::OtpDialogController(OtpController& pads, QString chatId, QString peerId, FileChooser chooser,
                                         QObject* parent)
    : QObject(parent),
      m_pads(pads),
      m_padsAlive(&pads),
      m_chatId(std::move(chatId)),
      m_peerId(std::move(peerId)),
      m_chooser(std::move(chooser)) {
    connect(&pads, &QObject::destroyed, this, &OtpDialogController::closeRequested);
    // No listener can be connected to this object yet, so the first state is built without a
    // signal and read through state().
    refresh();
}

std::optional<QString> OtpDialogController::passwordError(const QString& text) const {
    if (text.isEmpty()) return u"s293"_s;
    // With padFile set, "abc" gives s293 because it has fewer than 12 code points; with only
    // unlockPadId set, the same text passes.
    if (m_state.padFile && !isStrongKeyPassword(text)) return u"s293"_s;
    return std::nullopt;
}

void OtpDialogController::back() {
    if (m_state.busy) return;
    if (!m_state.formMode) {
        Q_EMIT closeRequested();
        return;
    }
    // Cleared here because showList() leaves the error line alone.
    m_state.error.reset();
    showList();
}

void OtpDialogController::openUnlock(QString padId) {
    if (m_state.busy) return;
    m_state.unlockPadId = std::move(padId);
    m_state.error.reset();
    Q_EMIT passwordCleared();
    publish();
}

void OtpDialogController::lock() {
    if (m_state.busy || !m_padsAlive) return;
    m_pads.lock();
    publish();
}

QCoro::Task<void> OtpDialogController::pickPadFile() {
    QCoro::Task<void> running = run([this] { return pickNow(); });
    co_await std::move(running);
}

QCoro::Task<void> OtpDialogController::submit(QString password) {
    const SecretText secret(password);
    password.clear();
    if (!m_state.formMode || passwordError(secret.text())) co_return;
    // The capture by reference holds because secret lives in this coroutine's frame, which stays
    // suspended until run() ends. select() and refreshStatus() rely on the same for padId.
    QCoro::Task<void> running = run([this, &secret] { return submitNow(secret.text()); });
    co_await std::move(running);
}

QCoro::Task<void> OtpDialogController::select(QString padId) {
    QCoro::Task<void> running = run([this, &padId] { return m_pads.select(m_chatId, m_peerId, padId); });
    co_await std::move(running);
}

QCoro::Task<void> OtpDialogController::refreshStatus(QString padId) {
    QCoro::Task<void> running = run([this, &padId] { return m_pads.refreshStatus(m_chatId, padId); });
    co_await std::move(running);
}

QCoro::Task<void> OtpDialogController::run(std::function<QCoro::Task<void>()> operation) {
    // QCoro tasks start running when called, and nothing suspends between this test and setting
    // busy, so a second call on the same thread returns here.
    if (m_state.busy || !m_padsAlive) co_return;
    QPointer<OtpDialogController> self(this);
    m_state.busy = true;
    m_state.error.reset();
    publish();
    std::optional<QString> error;
    try {
        QCoro::Task<void> running = operation();
        co_await std::move(running);
        if (!self) co_return;
        // Rows of pad messages that just became readable.
        QCoro::Task<void> observing = m_pads.observe();
        // A failure here also reaches the error line, although the operation itself has already
        // succeeded. This step runs after a cancelled file choice too, since pickNow() then
        // returns normally.
        co_await std::move(observing);
    } catch (const StateError& failure) {
        // An error with a key, such as the s130 size error, is translated; one without shows its
        // own message. Exceptions of other kinds become the general s125.
        error = l10n::localizedMessage(failure);
    } catch (const std::exception&) {
        error = l10n::tr("s125");
    }
    if (!self) co_return;
    m_state.error = error;
    m_state.busy = false;
    publish();
}

QCoro::Task<void> OtpDialogController::pickNow() {
    QPointer<OtpDialogController> self(this);
    QCoro::Task<std::optional<QString>> choosing = m_chooser();
    const std::optional<QString> path = co_await std::move(choosing);
    if (!self || !path) co_return;
    // Refuses an oversized file before a password is asked for; exactly 48234496 bytes still
    // passes. A file that cannot be found has size 0 here and fails later, when readPadFile()
    // opens it.
    if (QFileInfo(*path).size() > kMaxPadFileBytes) throw StateError(l10n::text("s130"));
    m_state.padFile = path;
    Q_EMIT passwordCleared();
}

QCoro::Task<void> OtpDialogController::submitNow(QString password) {
    QPointer<OtpDialogController> self(this);
    // A picked file takes precedence over a chosen pad, as it does for actionKey in refresh().
    if (!m_state.padFile) {
        QCoro::Task<void> unlocking = m_pads.unlock(m_state.unlockPadId.value_or(QString()), std::move(password));
        co_await std::move(unlocking);
    } else {
        const QString path = *m_state.padFile;
        // The worker gets its own copy of the path and nothing of this object, which may be gone
        // before the read ends.
        QCoro::Task<SecretBytes> reading = runOnWorker<SecretBytes>([path] { return readPadFile(path); });
        SecretBytes text = co_await std::move(reading);
        if (!self) co_return;
        QCoro::Task<void> importing =
            m_pads.importPad(std::move(text), std::move(password), QFileInfo(path).fileName());
        co_await std::move(importing);
    }
    // Reached only on success: a throw skips it, so the form stays open for another try. It
    // publishes list mode while busy is still set; run() clears the flag and publishes again.
    if (self) showList();
}

void OtpDialogController::showList() {
    m_state.unlockPadId.reset();
    m_state.padFile.reset();
    Q_EMIT passwordCleared();
    publish();
}

// Emits nothing itself; publish() adds the signal. Once the pad controller is gone, the last
// derived values stay as they were.
void OtpDialogController::refresh() {
    if (!m_padsAlive) return;
    OtpDialogState& s = m_state;
    s.formMode = s.unlockPadId || s.padFile;
    // m_state is reused between calls, so values set conditionally below must be cleared first, or
    // an old subject would survive the return to the list.
    s.actionKey.reset();
    s.subject.clear();
    if (s.formMode) s.actionKey = s.padFile ? u"s129"_s : u"s057"_s;
    if (s.padFile) s.subject = QFileInfo(*s.padFile).fileName();

    s.pads.clear();
    const std::optional<QString> selected = m_pads.selected(m_chatId);
    for (const auto& [id, record] : m_pads.pads().items()) {
        const QString padId = fromStd(id);
        // Looked up before the peer filter below, so the form has its title even for a pad that
        // the list leaves out.
        if (s.unlockPadId == padId) s.subject = padTitle(padId, record);
        const nlohmann::ordered_json& users = requireArray(record, keys::kUsers);
        // The peer's index in the users array, which selects the rows the peer writes: for users
        // "a" and "b" and peer "b" it is 1. It stays -1 when the peer is not a user, and the pad
        // is skipped.
        int direction = -1;
        for (int i = 0; i < int(users.size()); ++i) {
            if (users.at(i).is_string() && fromStd(users.at(i).get<std::string>()) == m_peerId) direction = i;
        }
        if (m_peerId.isEmpty() || direction < 0) continue;

        OtpPadRow row;
        row.padId = padId;
        row.title = padTitle(padId, record);
        row.rows = requireInt(record, keys::kRows);
        row.selected = selected == padId;
        row.unlocked = m_pads.unlocked().contains(padId);
        row.status = statusLine(m_pads.status(padId));
        const qint64 received = m_pads.received(padId, direction);
        const qint64 high = m_pads.highWater(padId, direction);
        // With 1000 rows, 40 received and next row 43, this gives 960 unused and 43 - 1 - 40 = 2
        // missing.
        row.statistics = {QString::number(row.rows - received), QString::number(received), QString::number(high),
                          QString::number(high - 1 - received), m_pads.gaps(padId, direction)};
        s.pads.append(row);
    }
}

void OtpDialogController::publish() {
    refresh();
    Q_EMIT stateChanged(m_state);
}

}  // namespace tarvo
