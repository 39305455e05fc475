#include "tarvo_messenger/transport/reply_reader.h"

#include <QCoroTask>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include "message_pipeline/async/completion.h"
#include "message_pipeline/errors.h"

namespace tarvo {

namespace {

struct ReadState {
    QByteArray body;
    bool timedOut = false;
    bool tooLarge = false;
};

// Errors below 200 are the transport's (connection, TLS, proxy) rather than
// an HTTP status turned into an error code.
bool isTransportError(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Appends what the reply holds, unless that would pass the cap.
void takeAvailable(QNetworkReply* reply, ReadState& state, qint64 maxBodyBytes) {
    if (state.timedOut || state.tooLarge) return;
    const qint64 available = reply->bytesAvailable();
    if (available <= 0) return;
    if (state.body.size() + available > maxBodyBytes) {
        state.tooLarge = true;
        reply->abort();
        return;
    }
    state.body += reply->read(available);
}

}  // namespace

QCoro::Task<ReplyAnswer> readReply(QNetworkReply* replyPointer, ReplyLimits limits) {
    QPointer<QNetworkReply> reply(replyPointer);
    ReadState state;
    Completion done;
    // Owns every connection below, so none outlives this frame.
    QObject context;
    QTimer watchdog;
    watchdog.setSingleShot(true);

    QObject::connect(&watchdog, &QTimer::timeout, &context, [&] {
        state.timedOut = true;
        if (reply) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [&] { watchdog.start(limits.pieceTimeout); });
    QObject::connect(reply, &QNetworkReply::readyRead, &context, [&] {
        takeAvailable(reply, state, limits.maxBodyBytes);
        if (!state.tooLarge) watchdog.start(limits.pieceTimeout);
    });
    // Completion resumes us from the event loop, never inside the reply's signal.
    QObject::connect(reply, &QNetworkReply::finished, &context, [done]() mutable { done.complete(); });
    QObject::connect(reply, &QObject::destroyed, &context, [done]() mutable { done.complete(); });

    if (reply->isFinished()) {
        done.complete();
    } else {
        watchdog.start(limits.headTimeout);
    }
    co_await done.wait();
    watchdog.stop();

    if (state.timedOut) throw TimeoutError("Request timed out");
    if (state.tooLarge) throw FormatError("Response too large");
    if (!reply) throw NetworkError("Request aborted");
    takeAvailable(reply, state, limits.maxBodyBytes);
    if (state.tooLarge) throw FormatError("Response too large");

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(reply->error()) || !status.isValid()) throw NetworkError(reply->errorString());
    co_return ReplyAnswer{status.toInt(), std::move(state.body)};
}

}  // namespace tarvo
