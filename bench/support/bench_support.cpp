/*
 * Times flushed file writes and builds message records from fixed filler, so that runs differ in
 * speed and not in data. sealedRecord wraps the envelope from sealedContent in fields derived from
 * its arguments.
 */
#include "bench/support/bench_support.h"

#include <QCoroTask>
#include <QFile>
#include <algorithm>
#include <cstdlib>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include "message_pipeline/errors.h"

namespace tarvo::bench {

using nlohmann::ordered_json;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Of {3, 1, 2}, index 3 / 2 = 1 gives 2. An empty vector has no such element, so callers pass
    // at least one value.
    return values[values.size() / 2];
}

double writeAndFlush(const QByteArray& text, const QString& path) {
    QFile::remove(path);
#ifndef Q_OS_WIN
    ::sync();
#endif
    const auto start = Clock::now();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(text);
    // Hands Qt's own buffer to the system first; fsync reaches only what the system already holds.
    file.flush();
#ifndef Q_OS_WIN
    ::fsync(file.handle());
#endif
    file.close();
    return millisecondsSince(start);
}

ordered_json sealedContent() {
    ordered_json metadata = {{"epk", std::string(130, 'b')}, {"nonce", std::string(24, 'c')}, {"key", "p256"}};
    return {{"version", 1},
            {"content_type", "text/plain; charset=utf-8"},
            {"body", std::string(320, 'Q')},
            {"transforms", {{{"id", "dh-p256"}, {"version", 1}, {"metadata", metadata}}}}};
}

ordered_json sealedRecord(int index, const char* me, const char* peer, std::optional<std::string> chatId) {
    // The base keeps the number eight digits wide, so index 7 ends in 10000007 and the whole is 64
    // characters.
    const std::string hex = std::string(56, 'a') + std::to_string(10000000 + index);
    ordered_json record = {{"id", hex.substr(0, 64)},
                           {"sequence", index + 1},
                           {"sender_id", index % 2 ? me : peer},
                           {"recipient_id", index % 2 ? peer : me}};
    if (chatId) record["chat_id"] = *chatId;
    record["client_message_id"] = hex.substr(0, 32);
    record["content"] = sealedContent();
    record["created_at"] = "2024-05-01T10:00:00Z";
    return record;
}

QCoro::Task<ordered_json> NoServer::request(QString, QString, std::optional<ordered_json>) {
    // Without a co_ keyword this is a plain function, so it throws at the call itself, before any
    // task exists.
    throw StateError("no server");
}

QCoro::Task<void> NoServer::uploadAttachment(ordered_json) {
    throw StateError("no server");
}

}  // namespace tarvo::bench
