/*
 * Runs a message through a configured chain of steps and back. The constructor validates the
 * configuration and freezes it in a shared State. Preparing passes the draft through the
 * preprocessors, then the outgoing transforms, and records a descriptor for each transform;
 * receiving looks those descriptors up in the registry and undoes them from last to first.
 * Preprocessors leave no descriptor and are not undone. The payload size is checked on entry and
 * after each step, and a step's std::exception, other than ClosedError, surfaces as a
 * PipelineException carrying that step's id.
 */
#include "message_pipeline/pipeline/message_pipeline.h"

#include <QCoroTask>
#include <algorithm>
#include <exception>

#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/identifiers.h"
#include "message_pipeline/encoding/text.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {

namespace {

// Stage/code pairs of PipelineException. Nobody reads them back; callers
// report failures with their own texts.
const QString kStageSize = u"size"_s;
const QString kStagePolicy = u"policy"_s;
const QString kStageEnvelope = u"envelope"_s;
const QString kStageContentType = u"content-type"_s;
const QString kPayloadTooLarge = u"payload_too_large"_s;
const QString kInvalidContentType = u"invalid_content_type"_s;
const QString kRequiredOutgoingMissing = u"required_outgoing_transform_missing"_s;
const QString kRequiredIncomingMissing = u"required_incoming_transform_missing"_s;
const QString kUnsupportedEnvelope = u"unsupported_envelope"_s;
const QString kInvalidBase64 = u"invalid_base64"_s;
const QString kMissingOrDuplicate = u"missing_or_duplicate_transform"_s;
const QString kPreprocessingFailed = u"preprocessing_failed"_s;
const QString kInvalidMetadata = u"invalid_metadata"_s;
const QString kEncodingFailed = u"encoding_failed"_s;
const QString kDecodingFailed = u"decoding_failed"_s;

// Applied both to the configured outgoing transforms and to received envelopes, so a pipeline
// cannot prepare an envelope that receive would refuse for its length.
constexpr qsizetype kMaxTransforms = 16;
constexpr qsizetype kMaxContentType = 128;  // UTF-16 units
constexpr qsizetype kMaxMetadataEntries = 16;
constexpr qsizetype kMaxMetadataKey = 128;     // UTF-16 units
constexpr qsizetype kMaxMetadataValue = 2048;  // UTF-16 units
// 65536 bytes make 21846 groups of three, the last one padded, and 21846 * 4 = 87384 characters.
constexpr qsizetype kMaxBody = 87384;          // Base64 length of kMaxPayload bytes

// The limit is inclusive: 65536 bytes pass, 65537 fail.
void checkSize(const QByteArray& bytes) {
    if (bytes.size() > MessagePipeline::kMaxPayload) throw PipelineException(kStageSize, kPayloadTooLarge);
}

// Every id must match the identifier pattern and occur once.
void checkUnique(const QStringList& ids) {
    QSet<QString> seen;
    for (const auto& id : ids) {
        if (!isValidIdentifier(id) || seen.contains(id)) throw ArgumentError("Invalid or duplicate processor ID");
        seen.insert(id);
    }
}

QString registryKey(const QString& id, qint64 version) {
    return id + u':' + QString::number(version);
}

// All limits are inclusive, and empty metadata fits. Only prepare calls this; receive hands a
// descriptor's metadata to the transform as it came.
bool metadataFits(const TextMap& metadata) {
    if (metadata.size() > kMaxMetadataEntries) return false;
    return std::all_of(metadata.begin(), metadata.end(), [](const TextMap::Entry& e) {
        return utf16Length(e.first) <= kMaxMetadataKey && utf16Length(e.second) <= kMaxMetadataValue;
    });
}

// Inside a catch block only: the step's failure as a PipelineException with
// the original nested in it (std::rethrow_if_nested), so the stage and code
// are what callers match on and the cause is not lost. A ClosedError is no
// failure of the step and passes unchanged; so does anything that is not a
// std::exception.
[[noreturn]] void stepFailed(const QString& stage, const QString& code) {
    std::throw_with_nested(PipelineException(stage, code));
}

}  // namespace

// The base class is initialised first, so what() is built from stage and code before the members
// move them away.
PipelineException::PipelineException(QString stage, QString code)
    : Error(u"PipelineException("_s + stage + u", "_s + code + u')'),
      m_stage(std::move(stage)),
      m_code(std::move(code)) {}

// Filled in by the constructor and shared as const from then on, which lets copies of a pipeline
// and running coroutines read it without copying it.
struct MessagePipeline::State {
    QList<std::shared_ptr<MessagePreprocessor>> preprocessors;
    QList<std::shared_ptr<ContextualMessageTransform>> outgoingTransforms;
    // Transform ids without versions: any registered version of a required transform satisfies the
    // policy.
    QSet<QString> requiredIncomingTransforms;
    QHash<QString, std::shared_ptr<MessageTransform>> registry;
};

namespace {

// The same object may be registered twice, as happens when a transform is listed both as available
// and as outgoing. A different object under the same id and version is refused, because a
// descriptor could not tell which of the two to use.
void registerTransform(MessagePipeline::State& state, const std::shared_ptr<MessageTransform>& transform) {
    Q_ASSERT(transform);
    const int version = transform->version();
    if (version < 1) throw ArgumentError("Invalid transform version");
    const QString key = registryKey(transform->id(), version);
    auto it = state.registry.constFind(key);
    if (it != state.registry.constEnd() && it->get() != transform.get()) {
        throw ArgumentError(u"Duplicate transform implementation: "_s + key);
    }
    state.registry.insert(key, transform);
}

// The arguments are taken by value so that they live in the coroutine frame; the shared state
// keeps the steps alive across each suspension.
QCoro::Task<MessageEnvelope> runPrepare(std::shared_ptr<const MessagePipeline::State> state, MessageDraft draft,
                                        MessageContext context) {
    checkSize(draft.bytes());
    MessageDraft current = std::move(draft);
    for (const auto& preprocessor : state->preprocessors) {
        try {
            MessageDraft next = co_await preprocessor->process(current);
            current = std::move(next);
        } catch (const ClosedError&) {
            throw;
        } catch (const std::exception&) {
            stepFailed(preprocessor->id(), kPreprocessingFailed);
        }
        checkSize(current.bytes());
    }

    // Checked only after the preprocessors, since each returns a whole new draft and the type of
    // the last one is what goes into the envelope and to the transforms.
    const QString contentType = current.contentType();
    if (contentType.isEmpty() || utf16Length(contentType) > kMaxContentType) {
        throw PipelineException(kStageContentType, kInvalidContentType);
    }

    QByteArray bytes = current.bytes();
    QList<TransformDescriptor> descriptors;
    // Each transform works on the output of the one before. With A and B configured, the payload
    // becomes B(A(bytes)) and the descriptors read A, B, which is the order receive walks
    // backwards.
    for (const auto& transform : state->outgoingTransforms) {
        TransformOutput output;
        try {
            TransformOutput produced = co_await transform->encodeFor(bytes, context, contentType);
            output = std::move(produced);
        } catch (const ClosedError&) {
            throw;
        } catch (const std::exception&) {
            stepFailed(transform->id(), kEncodingFailed);
        }
        bytes = output.bytes();
        checkSize(bytes);
        if (!metadataFits(output.metadata())) throw PipelineException(transform->id(), kInvalidMetadata);
        descriptors.append(TransformDescriptor{transform->id(), transform->version(), output.metadata()});
    }

    co_return MessageEnvelope{1, contentType, toBase64(bytes), descriptors};
}

// Everything that can be judged from the envelope alone is checked before the first transform
// runs: version, sizes, known and unique transforms, required transforms, and Base64.
QCoro::Task<MessageDraft> runReceive(std::shared_ptr<const MessagePipeline::State> state, MessageEnvelope envelope,
                                     MessageContext context) {
    // The body's length is tested as text, so an oversized body is refused without being decoded.
    if (envelope.version != 1 || envelope.transforms.size() > kMaxTransforms || envelope.body.size() > kMaxBody) {
        throw PipelineException(kStageEnvelope, kUnsupportedEnvelope);
    }

    QList<std::shared_ptr<MessageTransform>> transforms;
    QSet<QString> ids;
    for (const auto& descriptor : envelope.transforms) {
        auto it = state->registry.constFind(registryKey(descriptor.id, descriptor.version));
        // Duplicates are found by id alone: "otp:1" and "otp:2" in one envelope clash even when
        // both are registered.
        if (it == state->registry.constEnd() || ids.contains(descriptor.id)) {
            throw PipelineException(descriptor.id, kMissingOrDuplicate);
        }
        ids.insert(descriptor.id);
        transforms.append(*it);
    }
    // True only if every required id is among the descriptors; an empty required set always
    // passes.
    if (!ids.contains(state->requiredIncomingTransforms))
        throw PipelineException(kStagePolicy, kRequiredIncomingMissing);

    QByteArray bytes;
    try {
        bytes = fromBase64(envelope.body);
    } catch (const FormatError&) {
        throw PipelineException(kStageEnvelope, kInvalidBase64);
    }
    // Still needed after the kMaxBody check: 87384 characters without padding decode to 65538
    // bytes, two over the limit.
    checkSize(bytes);

    // The index serves both lists, which line up because the loop above appends exactly one
    // transform per descriptor. It is signed, so an empty list starts at -1 and skips the loop.
    for (qsizetype i = transforms.size() - 1; i >= 0; --i) {
        const auto& transform = transforms.at(i);
        try {
            // Contextual transforms also get their own descriptor's metadata, the message context
            // and the content type; a plain transform sees only the bytes.
            if (auto contextual = std::dynamic_pointer_cast<ContextualMessageTransform>(transform)) {
                QByteArray opened = co_await contextual->decodeFor(bytes, envelope.transforms.at(i).metadata, context,
                                                                   envelope.contentType);
                bytes = std::move(opened);
            } else {
                QByteArray opened = co_await transform->decode(bytes);
                bytes = std::move(opened);
            }
        } catch (const ClosedError&) {
            throw;
        } catch (const std::exception&) {
            stepFailed(transform->id(), kDecodingFailed);
        }
        checkSize(bytes);
    }
    co_return MessageDraft(bytes, envelope.contentType);
}

}  // namespace

// The lists are moved into the state first, so the checks below must read them from there and not
// from options, where they have been moved out.
MessagePipeline::MessagePipeline(MessagePipelineOptions options) {
    auto state = std::make_shared<State>();
    state->preprocessors = std::move(options.preprocessors);
    state->outgoingTransforms = std::move(options.outgoingTransforms);
    state->requiredIncomingTransforms = std::move(options.requiredIncomingTransforms);

    QStringList preprocessorIds;
    for (const auto& preprocessor : state->preprocessors) {
        Q_ASSERT(preprocessor);
        preprocessorIds.append(preprocessor->id());
    }
    QStringList outgoingIds;
    for (const auto& transform : state->outgoingTransforms) {
        Q_ASSERT(transform);
        outgoingIds.append(transform->id());
    }
    // The two lists are checked separately, so a preprocessor may share an id with a transform.
    // Outgoing ids must be unique because receive refuses an envelope that names one twice.
    checkUnique(preprocessorIds);
    checkUnique(outgoingIds);
    if (state->outgoingTransforms.size() > kMaxTransforms) throw ArgumentError("Too many transforms");

    for (const auto& transform : options.availableTransforms) registerTransform(*state, transform);
    // Outgoing transforms are registered as well, so a pipeline can open its own envelopes without
    // listing them as available.
    for (const auto& transform : state->outgoingTransforms) registerTransform(*state, transform);

    const QSet<QString> outgoing(outgoingIds.cbegin(), outgoingIds.cend());
    if (!outgoing.contains(options.requiredOutgoingTransforms)) {
        throw PipelineException(kStagePolicy, kRequiredOutgoingMissing);
    }
    m_state = std::move(state);
}

// Not a coroutine itself: it passes on a share of the state, so the running task does not use this
// object.
QCoro::Task<MessageEnvelope> MessagePipeline::prepare(MessageDraft draft, MessageContext context) const {
    return runPrepare(m_state, std::move(draft), std::move(context));
}

QCoro::Task<MessageDraft> MessagePipeline::receive(MessageEnvelope envelope, MessageContext context) const {
    return runReceive(m_state, std::move(envelope), std::move(context));
}

// This and the getters below return references into the shared state, valid only while a pipeline
// copy or a running task still holds it.
const QList<std::shared_ptr<MessagePreprocessor>>& MessagePipeline::preprocessors() const {
    return m_state->preprocessors;
}

const QList<std::shared_ptr<ContextualMessageTransform>>& MessagePipeline::outgoingTransforms() const {
    return m_state->outgoingTransforms;
}

const QSet<QString>& MessagePipeline::requiredIncomingTransforms() const {
    return m_state->requiredIncomingTransforms;
}

const QHash<QString, std::shared_ptr<MessageTransform>>& MessagePipeline::registry() const {
    return m_state->registry;
}

}  // namespace tarvo
