/*
 * Runs the report, block, unblock and account deletion requests and keeps the state that views
 * draw from. Submitting or unblocking sets busy, signals the state, awaits the request and checks
 * through a QPointer that the controller still exists before recording the outcome. The
 * controllers turn a failed request into an error key in their state, while postBlock() lets the
 * exception through to its caller. The transport is held by reference, so it must outlive the
 * controllers and their running tasks.
 */
#include "tarvo_messenger/safety/safety_controllers.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/keys/secret_text.h"
#include "tarvo_messenger/safety/safety_keys.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
namespace k = safety_keys;

namespace {

const QString kFailed = u"safety_failed"_s;

QCoro::Task<ordered_json> post(ApiTransport& transport, const char* path, ordered_json body) {
    return transport.request(u"POST"_s, QString::fromLatin1(path), std::move(body));
}

ordered_json userBody(const QString& userId) {
    return {{k::kUserId, toStd(userId)}};
}

}  // namespace

QString clientReportId(std::chrono::system_clock::time_point now) {
    // A time 1.5 s after the epoch gives 1500000 and so "report-1500000".
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    return QString::fromLatin1(k::kReportIdPrefix) + QString::number(qint64(micros));
}

ordered_json reportBody(const QString& clientReportId, const ReportTarget& target, const QString& reason) {
    ordered_json body = ordered_json::object();
    body[k::kClientReportId] = toStd(clientReportId);
    // The bot flag wins over the ids: with ai set and a message id the kind is "ai". Without ai, a
    // target with both a message id and a user id is "message", and both ids are still sent below.
    body[k::kKind] = target.ai ? k::kKindAi : (target.messageId ? k::kKindMessage : k::kKindUser);
    if (target.processingId) body[k::kProcessingId] = toStd(*target.processingId);
    if (target.messageId) body[k::kMessageId] = toStd(*target.messageId);
    if (target.userId) body[k::kUserId] = toStd(*target.userId);
    body[k::kReason] = toStd(reason.trimmed());
    return body;
}

QCoro::Task<void> postBlock(ApiTransport& transport, QString userId) {
    QCoro::Task<ordered_json> request = post(transport, k::kBlockPath, userBody(userId));
    co_await std::move(request);
}

ReportController::ReportController(ApiTransport& transport, ReportTarget target,
                                   std::chrono::system_clock::time_point now, QObject* parent)
    : QObject(parent), m_transport(transport), m_target(std::move(target)), m_reportId(clientReportId(now)) {}

QCoro::Task<void> ReportController::submit(QString reason) {
    // Both checks come before any state change, so an ignored call emits nothing.
    if (m_state.busy || reason.trimmed().isEmpty()) co_return;
    QPointer<ReportController> self(this);
    m_state.busy = true;
    m_state.error.reset();
    Q_EMIT stateChanged(m_state);
    bool ok = false;
    try {
        QCoro::Task<ordered_json> request =
            post(m_transport, k::kReportsPath, reportBody(m_reportId, m_target, reason));
        co_await std::move(request);
        ok = true;
    } catch (const std::exception&) {
        ok = false;
    }
    if (!self) co_return;
    if (ok) {
        // Returns with busy still on, so a further submit() from the same controller is ignored
        // once the report is sent.
        Q_EMIT sent();
        co_return;
    }
    m_state.busy = false;
    m_state.error = kFailed;
    Q_EMIT stateChanged(m_state);
}

SafetySettingsController::SafetySettingsController(ApiTransport& transport, QObject* parent)
    : QObject(parent), m_transport(transport) {}

QCoro::Task<void> SafetySettingsController::load() {
    QPointer<SafetySettingsController> self(this);
    // Filled apart from m_state, so that a reply that turns out bad halfway leaves the shown list
    // as it was.
    std::optional<QStringList> blocks;
    try {
        QCoro::Task<ordered_json> request =
            m_transport.request(u"GET"_s, QString::fromLatin1(k::kBlocksPath), std::nullopt);
        const ordered_json reply = co_await std::move(request);
        const ordered_json* list = optionalValue(reply, k::kBlocks);
        if (list && !list->is_array()) throw FormatError("Invalid block list");
        // Makes the list present but empty before any entry is read: a reply without "blocks" then
        // means nobody is blocked, which differs from not loaded.
        blocks.emplace();
        if (list) {
            for (const ordered_json& entry : *list) {
                if (!entry.is_object()) throw FormatError("Invalid block list");
                blocks->append(requireString(entry, k::kTargetId));
            }
        }
    } catch (const std::exception&) {
        // The throw may come after some entries were appended; a partial list must not be taken
        // for the whole one.
        blocks.reset();
    }
    if (!self) co_return;
    if (blocks) {
        m_state.blocks = std::move(blocks);
        m_state.error.reset();
    } else {
        m_state.error = kFailed;
    }
    publish();
}

QCoro::Task<void> SafetySettingsController::unblock(QString userId) {
    if (m_state.busy) co_return;
    QPointer<SafetySettingsController> self(this);
    m_state.busy = true;
    publish();
    try {
        QCoro::Task<ordered_json> request = post(m_transport, k::kUnblockPath, userBody(userId));
        co_await std::move(request);
        if (!self) co_return;
        // load() publishes while busy is still on, so the new list first appears with its actions
        // off; the publish at the end turns them on. A failure inside load() does not throw but
        // stays in m_state.error.
        co_await load();
    } catch (const std::exception&) {
        // The catch also covers a controller destroyed during the request, hence the check before
        // the write.
        if (self) m_state.error = kFailed;
    }
    if (!self) co_return;
    m_state.busy = false;
    publish();
}

void SafetySettingsController::publish() {
    Q_EMIT stateChanged(m_state);
}

DeleteAccountController::DeleteAccountController(ApiTransport& transport, QObject* parent)
    : QObject(parent), m_transport(transport) {}

void DeleteAccountController::setConfirmed(bool confirmed) {
    m_state.confirmed = confirmed;
    publish();
}

QCoro::Task<void> DeleteAccountController::submit(QString password) {
    const SecretText secret(password);
    // The parameter is this coroutine's own QString and would otherwise live in its frame until
    // the request ends. It is wiped even when the call is then ignored.
    wipeText(password);
    if (!m_state.canSubmit()) co_return;
    QPointer<DeleteAccountController> self(this);
    m_state.busy = true;
    m_state.error.reset();
    publish();
    bool pending = false;
    try {
        ordered_json body = {{k::kPassword, toStd(secret.text())}, {k::kConfirm, true}};
        // body is passed by copy, not moved, so the local password can be wiped on the next line
        // without changing what is sent.
        QCoro::Task<ordered_json> request = post(m_transport, k::kDeleteAccountPath, body);
        wipe(body[k::kPassword].get_ref<std::string&>());
        const ordered_json reply = co_await std::move(request);
        // The presence test comes first because at() throws on a missing key; a reply without
        // "status" is thus a plain refusal.
        pending = optionalValue(reply, k::kStatus) && reply.at(k::kStatus) == k::kPending;
    } catch (const std::exception&) {
        pending = false;
    }
    if (!self) co_return;
    // Emitted before the outcome, so the input is emptied before accepted() can close its dialog,
    // and also after a failure.
    Q_EMIT passwordSpent();
    if (pending) {
        Q_EMIT accepted();
        co_return;
    }
    m_state.busy = false;
    m_state.error = u"safety_delete_failed"_s;
    publish();
}

void DeleteAccountController::publish() {
    Q_EMIT stateChanged(m_state);
}

}  // namespace tarvo
