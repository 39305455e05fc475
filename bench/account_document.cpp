// Cost of one enqueue commit against the physical floor of a whole-document
// rewrite: writing the same bytes once and flushing them to the disk once.
// Goal: at most 1.5x at 1,000, 10,000 and 50,000 messages.
// Run by hand: ./build/bench/bench_account_document
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/storage/file_account_storage.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

class NoServer : public tarvo::ApiRequester {
public:
    QCoro::Task<ordered_json> request(QString, QString, std::optional<ordered_json>) override {
        throw tarvo::StateError("no server");
    }
    QCoro::Task<void> uploadAttachment(ordered_json) override { throw tarvo::StateError("no server"); }
    bool metadataOnly() const override { return false; }
    QString identityOrigin() const override { return QStringLiteral("https://bench.invalid"); }
};

// A sealed direct message as the server stores it: about 900 bytes of JSON.
ordered_json record(int index) {
    const std::string hex = std::string(56, 'a') + std::to_string(10000000 + index);
    ordered_json metadata = {{"epk", std::string(130, 'b')}, {"nonce", std::string(24, 'c')}, {"key", "p256"}};
    ordered_json content = {{"version", 1},
                            {"content_type", "text/plain; charset=utf-8"},
                            {"body", std::string(320, 'Q')},
                            {"transforms", {{{"id", "dh-p256"}, {"version", 1}, {"metadata", metadata}}}}};
    return {{"id", hex.substr(0, 64)},
            {"sequence", index + 1},
            {"sender_id", index % 2 ? "alice" : "bob"},
            {"recipient_id", index % 2 ? "bob" : "alice"},
            {"chat_id", std::string(32, 'd')},
            {"client_message_id", hex.substr(0, 32)},
            {"content", content},
            {"created_at", "2024-05-01T10:00:00Z"}};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes the committed bytes again to a new file, as a commit does, and
// flushes them to the disk; the text is made before the clock starts, as a
// commit never serialises the document anew. Truncating a full file would
// free its blocks inside the timing, which the commit never does.
double floorOnce(const QByteArray& text, const QString& path) {
    QFile::remove(path);
#ifndef Q_OS_WIN
    ::sync();  // the removal's own disk work stays out of the timing
#endif
    const auto start = Clock::now();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(text);
    file.flush();
#ifndef Q_OS_WIN
    ::fsync(file.handle());
#endif
    file.close();
    return millisecondsSince(start);
}

void run(int messages) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("account.json"));
    ordered_json document = {{"version", 1}, {"cursor", messages}, {"outbox", ordered_json::array()}};
    ordered_json list = ordered_json::array();
    for (int i = 0; i < messages; ++i) list.push_back(record(i));
    document["messages"] = std::move(list);
    document["user_id"] = "alice";
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(tarvo::jsonBytes(document));
        file.flush();
#ifndef Q_OS_WIN
        ::fsync(file.handle());  // keep the set-up's own flush out of the first commit
#endif
    }

    tarvo::FileAccountStorage storage(path);
    NoServer server;
    tarvo::ReliableClient client(storage, server, QStringLiteral("alice"));
    QCoro::waitFor(client.load());
    tarvo::MessagePipeline pipeline;
    auto enqueueOnce = [&] {
        const auto start = Clock::now();
        QCoro::waitFor(client.enqueue(QStringLiteral("bob"),
                                      tarvo::MessageDraft("hello there", QStringLiteral("text/plain")), pipeline,
                                      QString()));
        return millisecondsSince(start);
    };
    const double first = enqueueOnce();
    std::vector<double> commits;
    std::vector<double> floors;
    const QString floorPath = dir.filePath(QStringLiteral("floor.json"));
    for (int i = 0; i < 15; ++i) {
        commits.push_back(enqueueOnce());
        floors.push_back(floorOnce(client.document().toBytes(), floorPath));
    }
    const double commit = median(commits);
    const double floor = median(floors);
    std::printf("%6d messages (%5.1f MB): first commit %8.2f ms, commit %8.2f ms, floor %8.2f ms, ratio %.2f\n",
                messages, double(QFileInfo(path).size()) / 1e6, first, commit, floor, commit / floor);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (int messages : {1000, 10000, 50000}) run(messages);
    return 0;
}
