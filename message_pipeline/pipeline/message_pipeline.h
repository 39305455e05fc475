#pragma once

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>

#include "message_pipeline/errors.h"
#include "message_pipeline/pipeline/message_transform.h"
#include "message_pipeline/pipeline/message_types.h"

namespace tarvo {

// A pipeline failure. stage: "size", "policy", "envelope", "content-type" or
// the id of the preprocessor or transform at fault. what() is
// "PipelineException(<stage>, <code>)".
class PipelineException : public Error {
public:
    PipelineException(QString stage, QString code);

    const QString& stage() const { return m_stage; }
    const QString& code() const { return m_code; }

private:
    QString m_stage;
    QString m_code;
};

// Constructor arguments of MessagePipeline, all optional:
// MessagePipeline({.outgoingTransforms = {seal}, .requiredOutgoingTransforms = {u"otp"_s}}).
struct MessagePipelineOptions {
    QList<std::shared_ptr<MessageTransform>> availableTransforms = {};
    QList<std::shared_ptr<ContextualMessageTransform>> outgoingTransforms = {};
    QList<std::shared_ptr<MessagePreprocessor>> preprocessors = {};
    QSet<QString> requiredIncomingTransforms = {};
    QSet<QString> requiredOutgoingTransforms = {};
};

// Turns a draft into an envelope (preprocessors, then outgoing transforms)
// and an envelope back into a draft. Holds no mutable state: copies share the
// same configuration, and a pending prepare or receive keeps it alive even
// when the pipeline object itself is gone.
class MessagePipeline {
public:
    // Largest payload in bytes at every step.
    static constexpr qsizetype kMaxPayload = 65536;

    // Throws ArgumentError for bad or duplicate ids, too many transforms, a
    // version below 1 or two objects under one registry key;
    // PipelineException("policy", "required_outgoing_transform_missing").
    explicit MessagePipeline(MessagePipelineOptions options = {});

    // Throws PipelineException (see the stage/code pairs in the .cpp).
    QCoro::Task<MessageEnvelope> prepare(MessageDraft draft, MessageContext context) const;
    // Throws PipelineException; the content type is not checked on receipt.
    QCoro::Task<MessageDraft> receive(MessageEnvelope envelope, MessageContext context) const;

    const QList<std::shared_ptr<MessagePreprocessor>>& preprocessors() const;
    const QList<std::shared_ptr<ContextualMessageTransform>>& outgoingTransforms() const;
    const QSet<QString>& requiredIncomingTransforms() const;
    // Registry key: transform id, ":", version in decimal ("otp:1").
    const QHash<QString, std::shared_ptr<MessageTransform>>& registry() const;

    struct State;

private:
    std::shared_ptr<const State> m_state;
};

}  // namespace tarvo
