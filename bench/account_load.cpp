// Loading a stored account document of 50,000 messages and the memory it
// holds afterwards. Load (FileAccountStorage and ReliableClient::load) against
// a raw read and parse of the file with the JSON library (goal: at most 1.2x),
// and against a raw read and the strict check of the file that the load makes
// (JsonScanner, no values built); memory in use per stored message against its size on disk (goal:
// at most 2x), after the load, after a walk over every record such as the chat
// list's, and after a reader has parsed every message.
// Run by hand: ./build-rel/bench/bench_account_load
#include <malloc.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/json_scanner.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/storage/file_account_storage.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using tarvo::bench::median;
using tarvo::bench::millisecondsSince;
using tarvo::bench::NoServer;

constexpr int kMessages = 50000;
constexpr int kRounds = 5;

// A sealed message in a chat of alice and bob, about 900 bytes as a record.
ordered_json record(int index) {
    return tarvo::bench::sealedRecord(index, "alice", "bob", std::string(32, 'd'));
}

// What the whole-history walks read of every record (the chat list, read
// marks, sealed peers): conversation, sequence, addressing, transforms.
qint64 walk(const tarvo::AccountDocument& document) {
    const QString me = QStringLiteral("alice");
    qint64 seen = 0;
    for (qsizetype i = 0; i < document.messageCount(); ++i) {
        const tarvo::StoredMessage& message = document.storedMessage(i);
        seen += tarvo::message_record::sequence(message).value_or(0);
        seen += tarvo::message_record::conversationKey(message, me).text().size();
        seen += tarvo::message_record::hasText(message, "recipient_id", me);
        seen += tarvo::message_record::isCommunity(message);
        seen += tarvo::message_record::hasTransform(message, "dh-p256");
    }
    return seen;
}

// Heap bytes in use now, after returning what can be returned.
double heapInUse() {
    malloc_trim(0);
    return double(mallinfo2().uordblks);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    return file.readAll();
}

}  // namespace

int main(int argc, char** argv) {
    // One heap for every thread, so the worker's allocations are counted too.
    mallopt(M_ARENA_MAX, 1);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("account.json"));
    qint64 fileSize = 0;
    {
        ordered_json document = {{"version", 1}, {"cursor", kMessages}, {"outbox", ordered_json::array()}};
        ordered_json list = ordered_json::array();
        for (int i = 0; i < kMessages; ++i) list.push_back(record(i));
        document["messages"] = std::move(list);
        document["user_id"] = "alice";
        const QByteArray text = tarvo::jsonBytes(document);
        fileSize = text.size();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) std::abort();
    }

    std::vector<double> loads, parses, checks, walks, firstReads;
    for (int round = 0; round < kRounds; ++round) {
        {
            const auto start = Clock::now();
            const ordered_json parsed = tarvo::parseJson(readFile(path));
            parses.push_back(millisecondsSince(start));
            if (!parsed.is_object()) std::abort();
        }
        {
            const auto start = Clock::now();
            const QByteArray bytes = readFile(path);
            tarvo::JsonScanner scanner(std::string_view(bytes.constData(), std::size_t(bytes.size())));
            scanner.skipValue();
            scanner.finish();
            checks.push_back(millisecondsSince(start));
        }
        {
            NoServer server;
            tarvo::FileAccountStorage storage(path);
            tarvo::ReliableClient client(storage, server, QStringLiteral("alice"));
            const auto start = Clock::now();
            QCoro::waitFor(client.load());
            loads.push_back(millisecondsSince(start));
            if (client.document().messageCount() != kMessages) std::abort();
            // A walk over every record on the UI thread, then what a reader
            // that parsed every record would pay once.
            const auto walking = Clock::now();
            if (walk(client.document()) <= 0) std::abort();
            walks.push_back(millisecondsSince(walking));
            const auto reading = Clock::now();
            for (qsizetype i = 0; i < client.document().messageCount(); ++i) client.document().message(i);
            firstReads.push_back(millisecondsSince(reading));
        }
    }
    // Memory apart from the timed rounds: returning the heap to the system
    // makes the next allocations fault their pages in again.
    double loadedBytes = 0;
    double walkedBytes = 0;
    double readBytes = 0;
    {
        const double before = heapInUse();
        NoServer server;
        tarvo::FileAccountStorage storage(path);
        tarvo::ReliableClient client(storage, server, QStringLiteral("alice"));
        QCoro::waitFor(client.load());
        loadedBytes = heapInUse() - before;
        if (walk(client.document()) <= 0) std::abort();
        walkedBytes = heapInUse() - before;
        for (qsizetype i = 0; i < client.document().messageCount(); ++i) client.document().message(i);
        readBytes = heapInUse() - before;
    }
    const double perMessageOnDisk = double(fileSize) / kMessages;
    std::printf(
        "%d messages (%.1f MB): load %.1f ms; read + parse %.1f ms (ratio %.2f); "
        "read + strict check %.1f ms (ratio %.2f)\n",
        kMessages, double(fileSize) / 1e6, median(loads), median(parses), median(loads) / median(parses),
        median(checks), median(loads) / median(checks));
    const auto perMessage = [&](double bytes) { return bytes / kMessages; };
    std::printf(
        "memory per message: %.0f bytes on disk; after load %.0f bytes (%.2fx); after a walk over every record "
        "%.0f bytes (%.2fx), the walk %.1f ms; after parsing every message %.0f bytes (%.2fx), that parse %.1f ms\n",
        perMessageOnDisk, perMessage(loadedBytes), perMessage(loadedBytes) / perMessageOnDisk, perMessage(walkedBytes),
        perMessage(walkedBytes) / perMessageOnDisk, median(walks), perMessage(readBytes),
        perMessage(readBytes) / perMessageOnDisk, median(firstReads));
    return 0;
}
