// Attachment descriptors and call signals of DhController.
#include "tarvo_messenger/dh_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/attachments/call_payload.h"
#include "message_pipeline/dh/dh_format.h"
#include "message_pipeline/dh/dh_transform.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh/dh_message_opener.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

using nlohmann::ordered_json;

namespace {

constexpr char kClosed[] = "Key controller closed";

DhError keysError(const char* key) {
    return DhError(l10n::text(key), DhError::Kind::Keys);
}

}  // namespace

QCoro::Task<QString> DhController::decodeFile(ordered_json message) {
    // The key holds the message's whole JSON text, so a message that differs in any field gets a
    // key of its own.
    const QString key = u"file:" + jsonText(message);
    DhMessageOpener* opener = m_opener.get();
    // The producer holds its own copy of the message and the bare opener pointer, so it does not
    // touch the controller itself but needs the opener alive when it runs.
    std::function<QCoro::Task<QString>()> producer = [opener, message]() {
        return opener->open(message, {.file = true});
    };
    return m_opener->cached(key, std::move(producer));
}

QCoro::Task<QString> DhController::decodeVoice(ordered_json message) {
    // Voice descriptors go past cached(): each call opens the message again.
    return m_opener->open(std::move(message), {.voice = true});
}

QCoro::Task<ordered_json> DhController::encodeCall(QString chatId, QString peerId, QString callId, QString signalType,
                                                   QString sdp) {
    // Becomes null when the controller is destroyed during a suspension; it is tested before
    // m_client is used again.
    QPointer<DhController> self(this);
    const auto mode = modeFor(chatId, peerId);
    // An empty chat id, for which there is no mode, is refused here together with one-time pad
    // chats.
    if (mode != ChatMode::Cloud && mode != ChatMode::Dh) throw keysError("s158");

    QCoro::Task<MessagePipeline> making = outgoing(peerId, {}, chatId);
    const MessagePipeline pipeline = co_await making;
    if (!self) throw StateError(kClosed);
    MessageDraft draft = call_payload::draft(signalType, sdp);
    // The user's id comes before the peer's because the user sends here; decodeCall puts the peer
    // first. Both compute the message id from callId and signalType, so the two ends arrive at the
    // same context without passing it along.
    MessageContext context{chatId, m_client.userId(), peerId, call_payload::clientMessageId(callId, signalType)};
    QCoro::Task<MessageEnvelope> preparing = pipeline.prepare(std::move(draft), std::move(context));
    // Only the local envelope is used after this suspension, so self needs no second test.
    const MessageEnvelope envelope = co_await preparing;
    co_return envelope.toJson();
}

QCoro::Task<QString> DhController::decodeCall(QString chatId, QString peerId, QString callId, QString signalType,
                                              ordered_json envelopeJson) {
    QPointer<DhController> self(this);
    const auto mode = modeFor(chatId, peerId);
    const MessageEnvelope envelope = MessageEnvelope::fromJson(envelopeJson);
    // Checked before any key is used, so an envelope of another kind cannot be opened as a call
    // signal.
    if (envelope.contentType != QLatin1String(call_payload::kContentType)) throw keysError("s159");

    // Stays without transforms for a cloud chat, whose envelope must carry none.
    MessagePipeline pipeline;
    if (mode == ChatMode::Dh) {
        if (!m_identity || !pinnedKey(peerId)) throw keysError("s160");
        // Exactly one transform is accepted: an envelope with none would pass unsealed content
        // into a sealed chat, and one with two is refused as well.
        if (envelope.transforms.size() != 1 || envelope.transforms.front().id != dh_format::kTransformId) {
            throw keysError("s161");
        }
        // Calls use only the current keys; archived identities and earlier peer keys stay out.
        pipeline = MessagePipeline({.availableTransforms = {transform(peerId, chatId)},
                                    .requiredIncomingTransforms = {dh_format::kTransformId}});
    } else if (mode != ChatMode::Cloud || !envelope.transforms.isEmpty()) {
        // Reached by a cloud chat whose envelope names a transform, and by every envelope of a
        // one-time pad chat or an empty chat id.
        throw keysError("s162");
    }

    const MessageContext context{chatId, peerId, m_client.userId(), call_payload::clientMessageId(callId, signalType)};
    QString sdp;
    try {
        QCoro::Task<MessageDraft> receiving = pipeline.receive(envelope, context);
        const MessageDraft draft = co_await receiving;
        if (!self) throw StateError(kClosed);
        sdp = call_payload::read(draft.bytes(), signalType);
    } catch (const std::exception&) {
        // Failures of opening the envelope and of reading its content are reported alike, without
        // telling which step failed.
        throw keysError("s163");
    }
    co_return sdp;
}

}  // namespace tarvo
