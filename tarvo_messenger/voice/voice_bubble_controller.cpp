/*
 * Turns one voice message into a state to show and a loader for its audio. refresh() compares a
 * key built from the key state and the message with the last one and, when they differ, opens the
 * descriptor and publishes the outcome. The audio is fetched only when the loader is called, and
 * the descriptor is opened anew then. The coroutines can outlive the controller, so they hold a
 * QPointer to it and test it after an await before they touch members again.
 */
#include "tarvo_messenger/voice/voice_bubble_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/attachments/voice_note.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/attachments/attachment_download.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;
namespace ak = attachment_keys;

// The co_return after the throw makes this a coroutine, so ClosedError comes out of the co_await
// like other load failures.
QCoro::Task<QByteArray> closedPlayback() {
    throw ClosedError();
    co_return QByteArray();
}

}  // namespace

VoiceBubbleController::VoiceBubbleController(DhController& dh, ordered_json message, QObject* parent)
    : QObject(parent), m_dh(dh), m_message(std::make_unique<ordered_json>(std::move(message))) {}

VoiceBubbleController::~VoiceBubbleController() = default;

// The other side of the chat: the recipient of a message this user sent, otherwise the sender.
QString VoiceBubbleController::peer() const {
    const QString sender = message_record::text(*m_message, account_keys::kSenderId);
    return sender == m_dh.client().userId() ? message_record::text(*m_message, account_keys::kRecipientId) : sender;
}

// Holds what opening the descriptor may depend on, for example "7:true:null:{...}" for revision 7,
// an identity present and no pinned key for the peer.
QString VoiceBubbleController::cacheKey() const {
    const std::optional<QString> pinned = m_dh.pinnedKey(peer());
    return QString::number(m_dh.revision()) + u':' + (m_dh.identity() ? u"true" : u"false") + u':' +
           pinned.value_or(QStringLiteral("null")) + u':' + jsonText(*m_message);
}

void VoiceBubbleController::refresh() {
    const QString key = cacheKey();
    if (key == m_cacheKey) return;
    // Set before the launch, because openDescriptor() compares its own key with this one to find
    // out whether it is still the latest.
    m_cacheKey = key;
    // The player's key and duration stay until the new outcome is known, so a
    // player whose descriptor comes back unchanged keeps its audio.
    launch(this, openDescriptor(key), {});
}

QCoro::Task<ordered_json> VoiceBubbleController::descriptor() {
    QPointer<VoiceBubbleController> self(this);
    const QString chatId = message_record::text(*m_message, ak::kChatId);
    const std::optional<ChatMode> mode = m_dh.modeFor(chatId, peer());
    // An empty mode differs from both values, so a chat without a known mode is refused too.
    if (mode != ChatMode::Cloud && mode != ChatMode::Dh) throw StateError("Voice mode not allowed");
    const QString text = co_await m_dh.decodeVoice(*m_message);
    if (!self) throw ClosedError();
    co_return parseVoice(text, mode == ChatMode::Dh, message_record::text(*m_message, account_keys::kAttachmentId));
}

QCoro::Task<void> VoiceBubbleController::openDescriptor(QString key) {
    QPointer<VoiceBubbleController> self(this);
    VoiceBubbleState next;
    ordered_json opened;
    try {
        opened = co_await descriptor();
        // A later refresh() has changed m_cacheKey; its own run reports the outcome and this one
        // is dropped.
        if (!self || key != m_cacheKey) co_return;
        next.descriptor = VoiceBubbleState::Descriptor::Ready;
        next.durationMs = requireInt(opened, ak::kDurationMs);
        next.playerKey = requireString(opened, ak::kId) + u':' + requireString(opened, ak::kSha256);
    } catch (const DhError& error) {
        if (!self || key != m_cacheKey) co_return;
        next.descriptor = VoiceBubbleState::Descriptor::Failed;
        next.error = error.localizedMessage();
        next.keyStep = error.kind();
    } catch (const std::exception&) {
        if (!self || key != m_cacheKey) co_return;
        next.descriptor = VoiceBubbleState::Descriptor::Failed;
        next.error = l10n::tr("s328");
    }
    // Replaced before the signal, since a listener may call loader() while handling it, and that
    // copies m_descriptor.
    m_descriptor = next.descriptor == VoiceBubbleState::Descriptor::Ready
                       ? std::make_unique<ordered_json>(std::move(opened))
                       : nullptr;
    if (next == m_state) co_return;
    m_state = std::move(next);
    Q_EMIT stateChanged(m_state);
}

VoicePlayback::Loader VoiceBubbleController::loader() {
    QPointer<VoiceBubbleController> self(this);
    // Copied now, so the loader stays bound to this descriptor even if another one is opened
    // later. A null value stands for none, and the load then ends in ClosedError.
    const ordered_json shown = m_descriptor ? *m_descriptor : ordered_json();
    return [self, shown]() -> QCoro::Task<QByteArray> {
        if (!self || shown.is_null()) return closedPlayback();
        return self->download(shown);
    };
}

QCoro::Task<QByteArray> VoiceBubbleController::download(ordered_json given) {
    QPointer<VoiceBubbleController> self(this);
    const ordered_json current = co_await descriptor();
    if (!self) throw ClosedError();
    // The bytes are checked against the descriptor the player was built for, so one that now reads
    // differently must not be mixed with it.
    if (jsonText(current) != jsonText(given)) throw StateError("Voice changed");
    // Copied because the fields are read again after the download, when the controller and
    // m_message may be gone.
    const ordered_json message = *m_message;
    ApiTransport& transport = m_dh.transport();
    const QString identity = serverIdentity(transport.origin());
    QByteArray downloaded = co_await downloadAttachment(transport, QPointer<QObject>(this), given, message,
                                                        {nullptr, "Invalid attachment", "Invalid chunk"});
    QByteArray wav =
        co_await openVoice(std::move(downloaded), std::move(given), message_record::text(message, ak::kChatId),
                           message_record::text(message, account_keys::kRecipientId),
                           message_record::text(message, account_keys::kSenderId), identity);
    co_return wav;
}

}  // namespace tarvo
