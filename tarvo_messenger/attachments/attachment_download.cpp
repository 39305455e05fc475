/*
 * Fetches an attachment from the server piece by piece and, for files, opens the result. The
 * server's record is compared with the message's descriptor before any data is requested, and each
 * piece is checked before it is appended, so a mismatch ends the download with an exception and no
 * partial bytes are returned. The owner is tested after every request, and a vanished owner ends
 * the work with ClosedError.
 */
#include "tarvo_messenger/attachments/attachment_download.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/encoding/api_query.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/attachments/file_rules.h"
#include "tarvo_messenger/posts/post_keys.h"
#include "tarvo_messenger/transport/api_paths.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;
namespace ak = attachment_keys;

// A key missing on either side is a mismatch, even when both lack it.
bool sameValue(const ordered_json& a, const ordered_json& b, const char* key) {
    const auto x = a.find(key);
    const auto y = b.find(key);
    return x != a.end() && y != b.end() && *x == *y;
}

// Ties the record to both inputs: size, hash and encryption flag must equal the descriptor's, and
// the chat must be the message's. When no kind is set, a record of any kind is accepted.
void checkRecord(const ordered_json& record, const ordered_json& descriptor, const ordered_json& message,
                 const AttachmentDownload& kind) {
    const bool kindOk =
        record.is_object() && (!kind.kind || message_record::hasText(record, ak::kKind, std::string(kind.kind)));
    if (!kindOk || !sameValue(record, descriptor, ak::kSize) || !sameValue(record, descriptor, ak::kSha256) ||
        !sameValue(record, descriptor, ak::kEncrypted) ||
        message_record::text(record, ak::kChatId) != message_record::text(message, ak::kChatId)) {
        throw StateError(kind.recordError);
    }
}

// Accepts a piece only if it repeats the requested index and decodes to exactly the expected
// length. Bad base64 is reported with the caller's error text, like every other mismatch here.
QByteArray pieceData(const ordered_json& answer, qint64 index, qint64 expected, const char* error) {
    if (!answer.is_object()) throw StateError(error);
    const auto at = answer.find(post_keys::kIndex);
    const auto data = answer.find(ak::kData);
    if (at == answer.end() || !isJsonInteger(*at) || at->get<qint64>() != index || data == answer.end() ||
        !data->is_string()) {
        throw StateError(error);
    }
    QByteArray bytes;
    try {
        bytes = fromBase64(fromStd(data->get<std::string>()));
    } catch (const FormatError&) {
        throw StateError(error);
    }
    if (bytes.size() != expected) throw StateError(error);
    return bytes;
}

}  // namespace

QCoro::Task<QByteArray> downloadAttachment(ApiRequester& api, QPointer<QObject> owner, ordered_json descriptor,
                                           ordered_json message, AttachmentDownload kind) {
    const QString id = requireString(descriptor, ak::kId);
    const qint64 size = requireInt(descriptor, ak::kSize);
    const QString path = QString::fromLatin1(api_paths::kAttachments);
    const QString recordPath = apiPathWithQuery(path, {{QString::fromLatin1(post_keys::kIdQuery), id}});
    const ordered_json record = co_await api.request(QStringLiteral("GET"), recordPath, std::nullopt);
    if (!owner) throw ClosedError();
    checkRecord(record, descriptor, message, kind);
    QByteArray downloaded;
    // Pieces are numbered from 0 and requested one after another, so appending keeps them in
    // order. A size of zero requests none.
    for (qint64 index = 0; downloaded.size() < size; ++index) {
        const QString piecePath =
            apiPathWithQuery(path, {{QString::fromLatin1(post_keys::kIdQuery), id},
                                    {QString::fromLatin1(post_keys::kIndexQuery), QString::number(index)}});
        const ordered_json answer = co_await api.request(QStringLiteral("GET"), piecePath, std::nullopt);
        if (!owner) throw ClosedError();
        // All pieces but the last are full: for a size of two pieces plus 10 bytes, the expected
        // lengths are full, full and 10. As pieceData insists on that length, the total ends
        // exactly at the size.
        downloaded +=
            pieceData(answer, index, std::min(size - downloaded.size(), kAttachmentPieceBytes), kind.chunkError);
    }
    co_return downloaded;
}

QCoro::Task<QByteArray> downloadFileAttachment(ApiRequester& api, QPointer<QObject> owner, ordered_json descriptor,
                                               ordered_json message, QString serverIdentity) {
    // Descriptor and message are copied here because both are needed again for opening.
    QByteArray downloaded = co_await downloadAttachment(api, owner, descriptor, message,
                                                        {ak::kFileKind, "File mismatch", "Chunk mismatch"});
    // The message is not moved, since three of its texts are read among these arguments.
    QByteArray opened = co_await openFileAttachment(
        std::move(downloaded), std::move(descriptor), message_record::text(message, ak::kChatId),
        message_record::text(message, account_keys::kRecipientId),
        message_record::text(message, account_keys::kSenderId), std::move(serverIdentity));
    co_return opened;
}

}  // namespace tarvo
