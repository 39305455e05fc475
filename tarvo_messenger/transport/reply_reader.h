#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <chrono>

class QNetworkReply;

namespace tarvo {

// Limits of reading one HTTP answer.
struct ReplyLimits {
    // Until the answer's head arrives, from the send.
    std::chrono::milliseconds headTimeout{20000};
    // At most between the head and the first body piece, and between pieces.
    std::chrono::milliseconds pieceTimeout{20000};
    // Body bytes (after any transfer decoding); 12 MiB.
    qint64 maxBodyBytes = 12582912;
};

// A received answer: HTTP status and the whole body.
struct ReplyAnswer {
    int status = 0;
    QByteArray body;
};

// Reads reply to its end within limits. The cap is checked before each piece
// is added; on any failure the reply is aborted before the failure is passed on.
// Throws TimeoutError, FormatError("Response too large"), and NetworkError when
// no HTTP answer arrived (unreachable, TLS, broken link, aborted or closed).
// The caller owns reply and must keep it alive or let its manager abort it.
QCoro::Task<ReplyAnswer> readReply(QNetworkReply* reply, ReplyLimits limits);

}  // namespace tarvo
