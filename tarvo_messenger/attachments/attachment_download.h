#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QPointer>
#include <nlohmann/json_fwd.hpp>

class QObject;

namespace tarvo {

class ApiRequester;

// How one kind of attachment is checked while downloading: the "kind" its
// record must carry (none: the record has no kind) and the errors thrown for
// a record or a piece that does not match.
struct AttachmentDownload {
    const char* kind = nullptr;
    const char* recordError = "";
    const char* chunkError = "";
};

// Fetches an attachment's stored bytes piece by piece, after its record was
// compared with the descriptor (size, digest, sealing, chat); every piece must
// carry its index and exactly the bytes expected. The bytes are not opened.
// Stops with ClosedError once owner is gone.
QCoro::Task<QByteArray> downloadAttachment(ApiRequester& api, QPointer<QObject> owner,
                                           nlohmann::ordered_json descriptor, nlohmann::ordered_json message,
                                           AttachmentDownload kind);

// Downloads a file attachment piece by piece through the account's API and
// opens it: every answer is compared with the descriptor before a byte is
// used, and the bytes are returned only after size and digest checked out
// (decrypted when sealed). Stops with ClosedError once owner is gone.
// Throws StateError("File mismatch"), StateError("Chunk mismatch"), the
// transport's errors and those of openFileAttachment.
QCoro::Task<QByteArray> downloadFileAttachment(ApiRequester& api, QPointer<QObject> owner,
                                               nlohmann::ordered_json descriptor, nlohmann::ordered_json message,
                                               QString serverIdentity);

}  // namespace tarvo
