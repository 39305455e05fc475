/*
 * Opens file and voice descriptors and seals or opens call signals for a DhController. Descriptors
 * go to the shared opener, files through its cache and voice directly. Call signals first ask the
 * controller for the chat's mode, then run through a message pipeline whose transforms follow from
 * that mode. The controller can vanish while a coroutine is suspended, so the call methods watch
 * it and end with ClosedError when it is gone.
 */
#include "tarvo_messenger/dh/dh_attachment_sealing.h"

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
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

using nlohmann::ordered_json;

namespace {

DhError keysError(const char* key) {
    return DhError(l10n::text(key), DhError::Kind::Keys);
}

}  // namespace

// Both are kept by reference and must outlive their use here.
DhAttachmentSealing::DhAttachmentSealing(DhController& controller, DhMessageOpener& opener)
    : m_controller(controller), m_opener(opener) {}

QCoro::Task<QString> DhAttachmentSealing::decodeFile(ordered_json message) {
    // Any change in the message's JSON text makes another key, so an altered message is opened
    // anew.
    const QString key = u"file:" + jsonText(message);
    DhMessageOpener* opener = &m_opener;
    // Captures the opener and a copy of the message rather than this object, which the producer
    // therefore does not need.
    std::function<QCoro::Task<QString>()> producer = [opener, message]() {
        return opener->open(message, {.file = true});
    };
    return m_opener.cached(key, std::move(producer));
}

QCoro::Task<QString> DhAttachmentSealing::decodeVoice(ordered_json message) {
    return m_opener.open(std::move(message), {.voice = true});
}

QCoro::Task<ordered_json> DhAttachmentSealing::encodeCall(QString chatId, QString peerId, QString callId,
                                                          QString signalType, QString sdp) {
    QPointer<DhController> self(&m_controller);
    const auto mode = m_controller.modeFor(chatId, peerId);
    // A missing mode, as for an empty chat id, fails this test just as one-time pads do.
    if (mode != ChatMode::Cloud && mode != ChatMode::Dh) throw keysError("s158");

    QCoro::Task<MessagePipeline> making = m_controller.outgoing(peerId, {}, chatId);
    const MessagePipeline pipeline = co_await making;
    // Must come before m_controller is used again for the user's id below.
    if (!self) throw ClosedError();
    MessageDraft draft = call_payload::draft(signalType, sdp);
    // The user comes first as the sender; decodeCall swaps the two ids and computes the same
    // message id from callId and signalType.
    MessageContext context{chatId, m_controller.client().userId(), peerId,
                           call_payload::clientMessageId(callId, signalType)};
    QCoro::Task<MessageEnvelope> preparing = pipeline.prepare(std::move(draft), std::move(context));
    const MessageEnvelope envelope = co_await preparing;
    co_return envelope.toJson();
}

QCoro::Task<QString> DhAttachmentSealing::decodeCall(QString chatId, QString peerId, QString callId, QString signalType,
                                                     ordered_json envelopeJson) {
    QPointer<DhController> self(&m_controller);
    const auto mode = m_controller.modeFor(chatId, peerId);
    const MessageEnvelope envelope = MessageEnvelope::fromJson(envelopeJson);
    // An envelope of another content type is turned away before keys are looked up.
    if (envelope.contentType != QLatin1String(call_payload::kContentType)) throw keysError("s159");

    MessagePipeline pipeline;
    if (mode == ChatMode::Dh) {
        const std::optional<DhIdentity>& identity = m_controller.identity();
        const std::optional<QString> pinned = m_controller.pinnedKey(peerId);
        // Opening needs both sides: the user's own identity and the key pinned for the peer.
        if (!identity || !pinned) throw keysError("s160");
        // With no transform the content would be unsealed although the chat is not, so zero is
        // refused just like two.
        if (envelope.transforms.size() != 1 || envelope.transforms.front().id != dh_format::kTransformId) {
            throw keysError("s161");
        }
        // Calls use only the current keys; archived identities and earlier peer keys stay out.
        const DhOpeningKeys& keys = m_controller;
        // The transform is both offered and required, so the pipeline is told to accept nothing
        // that lacks it. The reference to the controller's identity is last used here, before the
        // first suspension.
        pipeline = MessagePipeline({.availableTransforms = {keys.transformFor(peerId, chatId, *pinned, *identity)},
                                    .requiredIncomingTransforms = {dh_format::kTransformId}});
    } else if (mode != ChatMode::Cloud || !envelope.transforms.isEmpty()) {
        // A cloud chat must carry no transforms; one-time pad chats and empty chat ids end here
        // whatever the envelope holds.
        throw keysError("s162");
    }

    const MessageContext context{chatId, peerId, m_controller.client().userId(),
                                 call_payload::clientMessageId(callId, signalType)};
    QString sdp;
    try {
        QCoro::Task<MessageDraft> receiving = pipeline.receive(envelope, context);
        const MessageDraft draft = co_await receiving;
        // Thrown inside the try on purpose of the handler order below: ClosedError is caught first
        // and passes on unchanged, where the general handler would turn it into s163.
        if (!self) throw ClosedError();
        sdp = call_payload::read(draft.bytes(), signalType);
    } catch (const ClosedError&) {
        throw;  // the controller is gone: no opening failure to report
    } catch (const std::exception&) {
        // Opening and reading failures share one message, so the caller cannot tell a wrong key
        // from malformed content.
        throw keysError("s163");
    }
    co_return sdp;
}

}  // namespace tarvo
