#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>

#include "message_pipeline/pipeline/message_types.h"

namespace tarvo {

// A plain rewrite of a draft before sealing (e.g. trimming). Implementations
// keep the content type. Shared by std::shared_ptr.
class MessagePreprocessor {
public:
    virtual ~MessagePreprocessor() = default;
    virtual QString id() const = 0;
    virtual QCoro::Task<MessageDraft> process(MessageDraft draft) = 0;
};

// A reversible step on the payload (e.g. sealing). Shared by std::shared_ptr;
// the pipeline tells implementations apart by object identity.
class MessageTransform {
public:
    virtual ~MessageTransform() = default;
    virtual QString id() const = 0;
    // At least 1.
    virtual int version() const = 0;
    // Opens a payload without a message context.
    virtual QCoro::Task<QByteArray> decode(QByteArray bytes) = 0;
};

// A transform that binds the message context into what it produces. Every
// outgoing transform is one.
class ContextualMessageTransform : public MessageTransform {
public:
    virtual QCoro::Task<TransformOutput> encodeFor(QByteArray bytes, MessageContext context, QString contentType) = 0;
    // metadata is the map of the transform's descriptor in the envelope.
    virtual QCoro::Task<QByteArray> decodeFor(QByteArray bytes, TextMap metadata, MessageContext context,
                                              QString contentType) = 0;
};

}  // namespace tarvo
