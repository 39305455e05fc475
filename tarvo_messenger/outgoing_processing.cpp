/*
 * Sends a draft to the server for preparation and settles which text goes out. One pass of the
 * loop builds the request, waits for the answer or a cancel, checks the reply and, unless the
 * draft passes unchanged, asks the chooser. The pass then ends with the draft, the processed
 * version or nothing, or the loop goes round for another try. The context may vanish at a
 * suspension, so it is tested again after the waits for the answer and the chooser.
 */
#include "tarvo_messenger/outgoing_processing.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/async/shared_task.h"
#include "message_pipeline/attachments/attachment_sealing.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/outgoing_keys.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;
namespace keys = outgoing_keys;

// Applies to the decoded bytes, not the Base64 text: 65,536 bytes pass, 65,537 are refused.
constexpr qsizetype kMaxResultBytes = 65536;

// Exact texts only: a missing blank or another letter case is refused.
bool acceptedContentType(const std::string& type) {
    return type == "text/plain" || type == "text/plain; charset=utf-8" || type == "text/markdown" ||
           type == "text/markdown; charset=utf-8";
}

bool validProcessingId(const ordered_json& value) {
    static const QRegularExpression form(QStringLiteral("^[a-f0-9]{64}$"));
    // The type test comes first because get<std::string>() throws on any other JSON type. Capital
    // hex letters do not match.
    return value.is_string() && form.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

ordered_json requestBody(const QString& requestId, const QString& clientMessageId, const QString& chatId,
                         const QString& recipientId, const QString& senderId, const MessageDraft& draft) {
    // ordered_json keeps insertion order, so the order of these assignments is the key order on
    // the wire. The draft's bytes travel as Base64: "hi" becomes "aGk=".
    ordered_json content = ordered_json::object();
    content[keys::kVersion] = 1;
    content[keys::kContentType] = draft.contentType().toStdString();
    content[keys::kBody] = toBase64(draft.bytes()).toStdString();
    content[keys::kTransforms] = ordered_json::array();
    ordered_json message = ordered_json::object();
    message[keys::kSenderId] = senderId.toStdString();
    message[keys::kRecipientId] = recipientId.toStdString();
    message[keys::kChatId] = chatId.toStdString();
    message[keys::kClientMessageId] = clientMessageId.toStdString();
    message[keys::kContent] = std::move(content);
    ordered_json body = ordered_json::object();
    body[keys::kRequestId] = requestId.toStdString();
    body[keys::kMessage] = std::move(message);
    return body;
}

// Completes first once the answer is in (either way); the answer's failure is
// read from the shared task afterwards, so nothing is lost here.
QCoro::Task<void> signalWhenAnswered(SharedTask<ordered_json> answer, Completion first) {
    try {
        (void)co_await answer.get();
    } catch (const std::exception&) {
        // read again by the caller
    }
    // Reached after a failure too. If the exception left this coroutine instead, prepareOutgoing()
    // would keep waiting until a cancel.
    first.complete();
}

// The outcome of one pass. No result with failed unset means the server answered with a status
// that is not known here; failed means an exception ended the pass.
struct Attempt {
    std::optional<MessageDraft> result;
    QString processingId;
    bool failed = false;
};

}  // namespace

MessageDraft processedDraft(const ordered_json& result) {
    const FormatError invalid("Invalid processed content");
    if (!result.is_object()) throw invalid;
    const auto version = result.find(keys::kVersion);
    // Only the JSON integer 1 passes; 1.0 and "1" are refused.
    if (version == result.end() || !version->is_number_integer() || version->get<qint64>() != 1) throw invalid;
    const auto transforms = result.find(keys::kTransforms);
    // The key may be missing, but if present it must be an empty array; null is refused.
    if (transforms != result.end() && !(transforms->is_array() && transforms->empty())) throw invalid;
    const auto type = result.find(keys::kContentType);
    if (type == result.end() || !type->is_string() || !acceptedContentType(type->get<std::string>())) throw invalid;
    const auto body = result.find(keys::kBody);
    if (body == result.end() || !body->is_string()) throw invalid;
    QByteArray bytes;
    try {
        // A decoding error is turned into the common message, so callers see just the two texts of
        // this function.
        bytes = fromBase64(QString::fromStdString(body->get<std::string>()));
    } catch (const FormatError&) {
        throw invalid;
    }
    if (bytes.size() > kMaxResultBytes) throw FormatError("Too large");
    // QString::fromUtf8() replaces broken sequences, so without this check the preview could show
    // something other than the bytes that would be sent.
    if (!isValidUtf8(bytes)) throw invalid;
    return MessageDraft(bytes, QString::fromStdString(type->get<std::string>()));
}

QCoro::Task<std::optional<MessageDraft>> prepareOutgoing(QPointer<QObject> context, ApiRequester& transport,
                                                         Completion cancel, QString chatId,
                                                         std::function<void(bool)> busy, MessageDraft draft,
                                                         QString recipientId, QString senderId,
                                                         OutgoingChooser choose) {
    QString requestId = attachment::newId();
    // Stays the same through all retries of this message, while the request id can change at the
    // end of a pass.
    const QString clientMessageId = attachment::newId();
    for (;;) {
        if (!context) co_return std::nullopt;
        busy(true);
        Attempt attempt;
        bool passed = false;
        try {
            const ordered_json body = requestBody(requestId, clientMessageId, chatId, recipientId, senderId, draft);
            SharedTask<ordered_json> answer(
                transport.request(QStringLiteral("POST"), QString::fromLatin1(keys::kPreparePath), body));
            // Completed by the answer or by the cancel, whichever comes first, so a cancel need
            // not wait for the network.
            Completion first;
            cancel.onComplete([first]() mutable { first.complete(); });
            SharedTask<void> watching(signalWhenAnswered(answer, first));
            co_await first.wait();
            // A cancel counts as an empty answer; the request runs on, ignored.
            if (cancel.isCompleted() || !context) {
                busy(false);
                co_return std::nullopt;
            }
            // The answer is in by now, so this yields its value or rethrows its failure into the
            // handlers below.
            const ordered_json reply = co_await answer.get();
            const auto status = reply.find(keys::kStatus);
            // A missing or non-text status becomes "", which matches neither known status and
            // leads to the failure preview without setting failed.
            const std::string statusText =
                status != reply.end() && status->is_string() ? status->get<std::string>() : "";
            if (statusText == keys::kNotRequired) {
                passed = true;
            } else if (statusText == keys::kReady) {
                const auto processingId = reply.find(keys::kProcessingId);
                // A malformed id does not spoil the result: it stays empty, and the preview then
                // offers no report button.
                if (processingId != reply.end() && validProcessingId(*processingId)) {
                    attempt.processingId = QString::fromStdString(processingId->get<std::string>());
                }
                const auto result = reply.find(keys::kResult);
                // A missing result is passed on as JSON null, which processedDraft() refuses, so
                // the pass counts as failed.
                attempt.result = processedDraft(result != reply.end() ? *result : ordered_json());
            }
        } catch (const ApiException& error) {
            if (error.status() == 404) {
                // This branch returns before the common busy(false) below, so it has to end the
                // busy state itself.
                busy(false);
                if (!context) co_return std::nullopt;
                co_return draft;
            }
            attempt = Attempt{};
            attempt.failed = true;
        } catch (const std::exception&) {
            // Any other failure (time-outs included) shows the failure preview.
            attempt = Attempt{};
            // The reset above also drops a processing id that was read before processedDraft()
            // threw.
            attempt.failed = true;
        }
        busy(false);
        if (passed) co_return draft;
        if (!context) co_return std::nullopt;

        OutgoingPreview preview;
        preview.originalText = QString::fromUtf8(draft.bytes());
        if (attempt.result) {
            preview.resultText = QString::fromUtf8(attempt.result->bytes());
            preview.processingId = attempt.processingId;
        }
        const std::optional<OutgoingChoice> choice = co_await choose(preview);
        if (!context) co_return std::nullopt;
        if (!choice || *choice == OutgoingChoice::Edit) co_return std::nullopt;
        if (*choice == OutgoingChoice::Original) co_return draft;
        if (*choice == OutgoingChoice::Result && attempt.result) co_return *attempt.result;
        // A retry after a failure, such as a time-out, repeats the same request id. After an
        // answer with an unknown status the retry is a new request and gets a new id.
        if (*choice == OutgoingChoice::Retry && !attempt.failed) requestId = attachment::newId();
    }
}

}  // namespace tarvo
