#pragma once

#include <QCoroFwd>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "message_pipeline/async/completion.h"
#include "message_pipeline/pipeline/message_types.h"

namespace tarvo {

class ApiRequester;

// The user's answer in the preview of a prepared message.
enum class OutgoingChoice { Edit, Original, Result, Retry };

// What the preview shows: the draft's text and, when the server offered one,
// the processed text and the id under which it can be reported (empty when
// the answer carried none of the valid form).
struct OutgoingPreview {
    QString originalText;
    std::optional<QString> resultText;
    QString processingId;

    bool operator==(const OutgoingPreview&) const = default;
};

// Shows the preview and answers the choice; nothing when it was closed
// without one. Coroutine: may resume after the caller is gone.
using OutgoingChooser = std::function<QCoro::Task<std::optional<OutgoingChoice>>(OutgoingPreview)>;

// Checks a "ready" answer's "result" and returns the draft it carries. Throws
// FormatError("Too large") for a body over 65,536 bytes and
// FormatError("Invalid processed content") for any other broken rule.
MessageDraft processedDraft(const nlohmann::ordered_json& result);

// Asks the server to prepare draft (of a cloud chat) and lets the user choose
// when it does not pass unchanged. Returns the draft to send, or nothing when
// the user went back to editing, cancel completed or context went away.
// busy(true) before each request, busy(false) when it has ended and before
// any dialog or return. A 404 lets every draft pass; other failures show the
// failure preview. Never throws to the caller for a server failure.
QCoro::Task<std::optional<MessageDraft>> prepareOutgoing(QPointer<QObject> context, ApiRequester& transport,
                                                         Completion cancel, QString chatId,
                                                         std::function<void(bool)> busy, MessageDraft draft,
                                                         QString recipientId, QString senderId, OutgoingChooser choose);

}  // namespace tarvo
