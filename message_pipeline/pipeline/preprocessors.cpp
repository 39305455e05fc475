/*
 * Rewrites a text draft before it is sealed, either trimming its ends or adding a signature, and
 * passes the content type through unchanged.
 */
#include "message_pipeline/pipeline/preprocessors.h"

#include <QCoroTask>

#include "message_pipeline/encoding/text.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {

QString TrimWhitespace::id() const {
    return u"trim-whitespace"_s;
}

QCoro::Task<MessageDraft> TrimWhitespace::process(MessageDraft draft) {
    co_return MessageDraft(utf8Bytes(trimWhiteSpace(draft.text())), draft.contentType());
}

AppendSignature::AppendSignature(QString signature) : m_signature(std::move(signature)) {}

QString AppendSignature::id() const {
    return u"append-signature"_s;
}

// The line feed is added even to an empty text: "hi" with signature "x" becomes "hi\nx", and ""
// becomes "\nx".
QCoro::Task<MessageDraft> AppendSignature::process(MessageDraft draft) {
    co_return MessageDraft(utf8Bytes(draft.text() + u'\n' + m_signature), draft.contentType());
}

}  // namespace tarvo
