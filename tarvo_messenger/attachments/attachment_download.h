#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QPointer>
#include <nlohmann/json_fwd.hpp>

class QObject;

namespace tarvo {

class ApiRequester;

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
