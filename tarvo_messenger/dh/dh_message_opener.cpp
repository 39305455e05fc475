/*
 * Turns a stored message into display text or a descriptor's text under the rules of its chat
 * mode. decode() picks between a fresh opening and the shared cache; both ways end in open(),
 * which first settles mode, keys and message id and then runs the pipeline. cached() lets readers
 * of the same message share one task, and clear() drops those tasks so that changed keys lead to
 * new attempts. open() watches itself through a QPointer because the opener can be destroyed while
 * it waits.
 */
#include "tarvo_messenger/dh/dh_message_opener.h"

#include <QCoroTask>
#include <QPointer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/dh/dh_format.h"
#include "message_pipeline/dh/dh_transform.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh/dh_opening_keys.h"
#include "tarvo_messenger/dh/dh_state.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/otp_controller.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = account_keys;

namespace {

DhError keysError(LocalizedText text) {
    return DhError(std::move(text), DhError::Kind::Keys);
}

// The text of a descriptor, or s171 when the content is something else.
QString descriptor(const MessageDraft& draft, const char* expectedType) {
    if (draft.contentType() != QLatin1String(expectedType)) throw keysError(l10n::text("s171"));
    return draft.text();
}

}  // namespace

DhMessageOpener::DhMessageOpener(DhOpeningKeys& keys) : m_keys(keys) {}

void DhMessageOpener::clear() {
    m_cache.clear();
}

// A second reader that comes while the first opening still runs gets the same task, so the work is
// done once. clear() only forgets tasks: a reader that already holds one still gets its result.
QCoro::Task<QString> DhMessageOpener::cached(QString key, std::function<QCoro::Task<QString>()> producer) {
    auto stored = m_cache.constFind(key);
    if (stored != m_cache.constEnd()) return stored->get();
    // A finished task keeps its value or failure, so later reads complete at once.
    SharedTask<QString> task(producer());
    m_cache.insert(key, task);
    return task.get();
}

QCoro::Task<QString> DhMessageOpener::decode(ordered_json message) {
    const QString chatId = message_record::text(message, keys::kChatId);
    if (!chatId.isEmpty()) {
        // One-time-pad messages are opened anew each time: opening records the pad row.
        const ordered_json* record = dh_state::object(m_keys.chatRecords(), toStd(chatId).c_str());
        // A chat id without a record is opened fresh, as its mode is unknown here. A record whose
        // mode is missing compares unequal to the pad mode and goes on to the cache.
        if (!record || dh_state::text(*record, directory_keys::kMode) == QLatin1String(kModeOtp)) {
            QCoro::Task<QString> opening = open(std::move(message), OpenOptions{});
            QString text = co_await opening;
            co_return text;
        }
    }
    // The whole message is the key, so an edited message or one with changed metadata gets its own
    // entry.
    const QString key = jsonText(message);
    // The message is captured by copy and passed by value, so the opening owns its data after this
    // lambda and the caller's message are gone.
    std::function<QCoro::Task<QString>()> producer = [this, message]() { return open(message, OpenOptions{}); };
    QCoro::Task<QString> opening = cached(key, std::move(producer));
    QString text = co_await opening;
    co_return text;
}

QCoro::Task<QString> DhMessageOpener::open(ordered_json message, OpenOptions options) {
    DhOpeningKeys& controller = m_keys;
    QPointer<DhMessageOpener> self(this);
    const QString own = controller.ownUserId();
    const QString senderId = requireString(message, keys::kSenderId);
    // The peer is the other side in both directions: for own user "ann", ann to bob and bob to ann
    // both give "bob".
    const QString peerId = senderId == own ? requireString(message, keys::kRecipientId) : senderId;
    const QString chatId = optionalString(message, keys::kChatId).value_or(QString());
    const auto mode = controller.modeFor(chatId, peerId);

    // Pad messages have their own decoder and skip the key checks below; failures in this block
    // are reported as s164.
    if (mode == ChatMode::Otp) {
        QString text;
        try {
            text = co_await controller.otp().decode(message);
            // Has to come before notifyReadable(), because the controller lives no longer than the
            // opener.
            if (!self) throw ClosedError();
            if (options.notifyReadable) controller.notifyReadable(message);
        } catch (const ClosedError&) {
            throw;  // the controller is gone: no opening failure to report
        } catch (const std::exception&) {
            throw keysError(l10n::text("s164"));
        }
        co_return text;
    }

    const MessageEnvelope envelope = MessageEnvelope::fromJson(requireObject(message, keys::kContent));
    const bool sealed = std::any_of(envelope.transforms.begin(), envelope.transforms.end(),
                                    [](const TransformDescriptor& t) { return t.id == dh_format::kTransformId; });
    // A plain envelope is refused where sealing is expected: in mode Dh, or without a mode once
    // the peer has a pinned key or sealed history. Without this it would be shown like a sealed
    // message.
    if (!sealed &&
        (mode == ChatMode::Dh || (!mode && (controller.enabled(peerId) || controller.hasEncryptedHistory(peerId))))) {
        throw keysError(l10n::text("s165"));
    }
    if (sealed && mode == ChatMode::Cloud) throw keysError(l10n::text("s166"));

    // Without transforms this pipeline opens plain envelopes; a sealed one replaces it below.
    MessagePipeline pipeline;
    if (sealed) {
        const auto pinned = controller.pinnedKey(peerId);
        if (!pinned) throw DhError(l10n::text("s168"), DhError::Kind::Verify);
        // The keys are read from the first descriptor only, so a further transform would go
        // unexamined.
        if (envelope.transforms.size() != 1) throw keysError(l10n::text("s169"));
        const TextMap& metadata = envelope.transforms.front().metadata;
        const bool mine = senderId == own;
        // The envelope names keys by role, so the lookup swaps with direction: in an own message
        // the own key is the sender's, in a received one the recipient's.
        const auto ownKey = metadata.find(mine ? dh_format::kSenderKey : dh_format::kRecipientKey);
        const auto peerKey = metadata.find(mine ? dh_format::kRecipientKey : dh_format::kSenderKey);
        if (!ownKey || !peerKey) throw keysError(l10n::text("s169"));

        std::optional<DhIdentity> identity;
        // The message's own key decides which identity opens it: the current one, empty while
        // locked, or an archived one already unlocked by unlockHistory().
        const bool current = *ownKey == controller.ownPublic();
        if (current) {
            identity = controller.identity();
        } else if (auto archived = controller.archivedIdentities().find(*ownKey);
                   archived != controller.archivedIdentities().end()) {
            identity = archived->second;
        }
        if (!identity) {
            // A locked current key asks for the key overview, an older key for the history step.
            if (current) throw keysError(l10n::text("s167"));
            throw DhError(l10n::text("dh_old_history"), DhError::Kind::History);
        }
        // Keys pinned for the peer earlier are still accepted, so messages from before a key
        // change open. An unknown key sends the user to verify it.
        if (*peerKey != *pinned && !controller.previousPeerKeys(peerId).contains(*peerKey)) {
            throw DhError(l10n::text("dh_peer_changed"), DhError::Kind::Verify);
        }
        // The id may be absent, but a present one must match the id derived from the sender and
        // the client message id.
        if (optionalValue(message, keys::kId)) {
            const auto id = message_record::optionalText(message, keys::kId);
            if (id != message_record::messageId(senderId, requireString(message, keys::kClientMessageId))) {
                throw keysError(l10n::text("s170"));
            }
        }
        // Uses the peer key named in the message, checked above, and not the pinned one, which may
        // be newer. Requiring the transform ties the opening to it.
        pipeline =
            MessagePipeline({.availableTransforms = {controller.transformFor(peerId, chatId, *peerKey, *identity)},
                             .requiredIncomingTransforms = {dh_format::kTransformId}});
    }

    // Built outside the try block, so a missing field keeps its own error and is not turned into
    // s171.
    const MessageContext context{chatId, senderId, requireString(message, keys::kRecipientId),
                                 requireString(message, keys::kClientMessageId)};
    QString text;
    try {
        const MessageDraft draft = co_await pipeline.receive(envelope, context);
        if (!self) throw ClosedError();
        if (options.file) {
            text = descriptor(draft, attachment_keys::kFileContentType);
        } else if (options.voice) {
            text = descriptor(draft, attachment_keys::kVoiceContentType);
        } else if (message_record::isTextContentType(draft.contentType())) {
            text = draft.text();
        } else {
            // An unknown content type gives a placeholder naming the type instead of a failure, so
            // the message can still be listed.
            text = l10n::tr("s014", {draft.contentType()});
        }
        // Reached only once the text is ready, so a failed opening is not reported as readable.
        if (options.notifyReadable) controller.notifyReadable(message);
    } catch (const ClosedError&) {
        throw;  // the controller is gone: no opening failure to report
    } catch (const std::exception&) {
        throw keysError(l10n::text("s171"));
    }
    co_return text;
}

}  // namespace tarvo
