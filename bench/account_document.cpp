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

#include "bench/support/bench_support.h"
#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/storage/file_account_storage.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using tarvo::bench::median;
using tarvo::bench::millisecondsSince;
using tarvo::bench::NoServer;

// A sealed message in a chat of alice and bob, about 900 bytes as a record.
ordered_json record(int index) {
    return tarvo::bench::sealedRecord(index, "alice", "bob", std::string(32, 'd'));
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
