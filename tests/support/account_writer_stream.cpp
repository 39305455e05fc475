/*
 * Plays the server for the account writer without any network: a GET computes a page of messages
 * from their sequences, and a POST echoes a sent message back as its acknowledgement. The only
 * state is the end of the stream, so a restarted writer with the same end gets the same answers.
 * Sent messages take sequences from kSentBase up, apart from the stream's.
 */
#include "tests/support/account_writer_stream.h"

#include <QCoroTask>
#include <QUrlQuery>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

namespace tarvo::test::account_writer {

namespace {

using nlohmann::ordered_json;

// Sent messages are acknowledged with sequences from here on.
constexpr qint64 kSentBase = qint64(1) << 52;

std::string padded(qint64 value, int width) {
    return QString::number(value, 16).rightJustified(width, u'0').toStdString();
}

}  // namespace

ordered_json streamRecord(qint64 sequence) {
    return {{"id", padded(sequence, 64)},
            {"sequence", sequence},
            {"sender_id", kPeer},
            {"recipient_id", kUser},
            {"client_message_id", padded(sequence, 32)},
            {"content",
             {{"version", 1},
              {"content_type", "text/plain; charset=utf-8"},
              {"body", "stream message " + std::to_string(sequence)},
              {"transforms", ordered_json::array()}}}};
}

QCoro::Task<ordered_json> StreamServer::request(QString method, QString path, std::optional<ordered_json> body) {
    if (method == QStringLiteral("POST") && path == QStringLiteral("/api/v1/messages") && body) {
        ordered_json record = *body;
        const std::string clientId = record.at("client_message_id").get<std::string>();
        record["id"] = std::string(32, 'e') + clientId;
        // Twelve hex digits are 48 bits, so the sum stays below 2^53, and a repeated client id
        // gets the same sequence again.
        record["sequence"] = kSentBase + qint64(std::stoll(clientId.substr(0, 12), nullptr, 16));
        co_return ordered_json{{"message", std::move(record)}};
    }
    const QUrl url(path);
    if (method == QStringLiteral("GET") && url.path() == QStringLiteral("/api/v1/messages")) {
        const qint64 after = QUrlQuery(url).queryItemValue(QStringLiteral("after")).toLongLong();
        ordered_json messages = ordered_json::array();
        qint64 next = after;
        while (next < m_end && messages.size() < 100) messages.push_back(streamRecord(++next));
        // With an end of 150, a cursor of 100 gives messages 101 to 150, next_cursor 150 and
        // has_more false.
        co_return ordered_json{{"next_cursor", next}, {"messages", std::move(messages)}, {"has_more", next < m_end}};
    }
    throw StateError("No such route");
}

QCoro::Task<void> StreamServer::uploadAttachment(ordered_json) {
    // The co_return below makes this a coroutine, so the error surfaces when the task is awaited.
    throw StateError("No uploads");
    co_return;
}

QString StreamServer::identityOrigin() const {
    return QStringLiteral("https://tarvohalden.app");
}

}  // namespace tarvo::test::account_writer
