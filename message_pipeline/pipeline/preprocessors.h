#pragma once

#include <QString>

#include "message_pipeline/pipeline/message_transform.h"

namespace tarvo {

// Removes Unicode White_Space and U+FEFF from both ends of a UTF-8 text.
// Fails with FormatError on malformed UTF-8.
class TrimWhitespace : public MessagePreprocessor {
public:
    QString id() const override;
    QCoro::Task<MessageDraft> process(MessageDraft draft) override;
};

// Appends a line feed and the signature to a UTF-8 text. Fails with
// FormatError on malformed UTF-8.
class AppendSignature : public MessagePreprocessor {
public:
    explicit AppendSignature(QString signature);
    const QString& signature() const { return m_signature; }
    QString id() const override;
    QCoro::Task<MessageDraft> process(MessageDraft draft) override;

private:
    QString m_signature;
};

}  // namespace tarvo
