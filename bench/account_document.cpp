// Cost of one enqueue commit against the physical floor of a whole-document
// rewrite: writing the same bytes to a new file once and flushing them to
// the disk once. Beside it, the plain durable replacement, which also
// renames and flushes the folder as a commit must. Goal: at most 1.3x at 1,000, 10,000 and 50,000 messages,
// and the commit's own cost above its floor the same at every size.
// Run by hand: ./build/bench/bench_account_document [stored sizes]
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

#include "bench/support/bench_support.h"
#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/background.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/storage/file_account_storage.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using tarvo::bench::median;
using tarvo::bench::millisecondsSince;
using tarvo::bench::NoServer;

// Everything a commit does but the disk work: the hop to a worker and, when
// walking, the walk over the document's texts that hands them to the
// writer, which here only counts them. Without the walk, what is left is
// what a commit does beyond producing and writing the document's bytes.
class CountingStorage : public tarvo::AccountStorage {
public:
    enum class Mode { Walking, Hopping, Staying };
    CountingStorage(QByteArray text, Mode mode) : m_text(std::move(text)), m_mode(mode) {}

    QCoro::Task<std::optional<ordered_json>> read() override { co_return tarvo::parseJson(m_text); }
    QCoro::Task<std::optional<tarvo::AccountDocument>> readDocument() override {
        auto document = tarvo::AccountDocument::fromText(std::string_view(m_text.constData(), m_text.size()));
        document.cacheText();
        document.indexMessages();
        co_return document;
    }
    QCoro::Task<void> write(QByteArray) override { co_return; }
    QCoro::Task<void> writeDocument(tarvo::AccountDocument document) override {
        if (m_mode == Mode::Staying) co_return;
        QCoro::Task<void> counting = tarvo::runOnWorker<void>([document, this] {
            if (m_mode != Mode::Walking) return;
            const auto start = Clock::now();
            qsizetype bytes = 0;
            document.writeText([&](const char*, qsizetype size) { bytes += size; });
            walks.push_back(millisecondsSince(start));
        });
        co_await std::move(counting);
    }
    QCoro::Task<void> close() override { co_return; }

    std::vector<double> walks;  // filled on the worker, read after the commit

private:
    QByteArray m_text;
    Mode m_mode;
};

// A sealed message in a chat of alice and bob, about 900 bytes as a record.
ordered_json record(int index) {
    return tarvo::bench::sealedRecord(index, "alice", "bob", std::string(32, 'd'));
}

// The plain durable replacement of a whole file: a new file written and
// flushed, renamed over the old one, and the folder flushed so that the
// rename itself survives a power loss. A commit does the same.
double replaceDurably(const QByteArray& text, const QString& path) {
    const QString temporary = path + QStringLiteral(".tmp");
    const double written = tarvo::bench::writeAndFlush(text, temporary);
    const auto start = Clock::now();
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) std::abort();
#ifndef Q_OS_WIN
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    ::fsync(folder);
    ::close(folder);
#endif
    return written + millisecondsSince(start);
}

double enqueueOnce(tarvo::ReliableClient& client) {
    tarvo::MessagePipeline pipeline;
    const auto start = Clock::now();
    QCoro::waitFor(client.enqueue(
        QStringLiteral("bob"), tarvo::MessageDraft("hello there", QStringLiteral("text/plain")), pipeline, QString()));
    return millisecondsSince(start);
}

void run(int messages) {
    constexpr int kRounds = 21;
    constexpr int kBareRounds = 201;  // cheap, and a hop between threads varies
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("account.json"));
    ordered_json document = {{"version", 1}, {"cursor", messages}, {"outbox", ordered_json::array()}};
    ordered_json list = ordered_json::array();
    for (int i = 0; i < messages; ++i) list.push_back(record(i));
    document["messages"] = std::move(list);
    document["user_id"] = "alice";
    const QByteArray text = tarvo::jsonBytes(document);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(text);
        file.flush();
#ifndef Q_OS_WIN
        ::fsync(file.handle());  // keep the set-up's own flush out of the first commit
#endif
    }

    tarvo::FileAccountStorage storage(path);
    NoServer server;
    tarvo::ReliableClient client(storage, server, QStringLiteral("alice"));
    QCoro::waitFor(client.load());
    const double first = enqueueOnce(client);
    std::vector<double> commits;
    std::vector<double> floors;
    std::vector<double> extras;
    std::vector<double> replacements;
    const QString floorPath = dir.filePath(QStringLiteral("floor.json"));
    const QString replacedPath = dir.filePath(QStringLiteral("replaced.json"));
    for (int i = 0; i < kRounds; ++i) {
#ifndef Q_OS_WIN
        ::sync();  // as before each floor: no earlier step's disk work spills into the commit
#endif
        commits.push_back(enqueueOnce(client));
        // The bytes the commit wrote, made before the floor's clock starts, as
        // a commit never serialises the document anew.
        const QByteArray bytes = client.document().toBytes();
        floors.push_back(tarvo::bench::writeAndFlush(bytes, floorPath));
        extras.push_back(commits.back() - floors.back());
        replacements.push_back(replaceDurably(bytes, replacedPath));
    }
    QCoro::waitFor(storage.close());

    // The same commits without the disk, and without handing out the text.
    CountingStorage counting(text, CountingStorage::Mode::Walking);
    CountingStorage hopping(text, CountingStorage::Mode::Hopping);
    CountingStorage staying(text, CountingStorage::Mode::Staying);
    tarvo::ReliableClient walked(counting, server, QStringLiteral("alice"));
    tarvo::ReliableClient bare(hopping, server, QStringLiteral("alice"));
    tarvo::ReliableClient local(staying, server, QStringLiteral("alice"));
    QCoro::waitFor(walked.load());
    QCoro::waitFor(bare.load());
    QCoro::waitFor(local.load());
    std::vector<double> withoutDisk;
    std::vector<double> withoutText;
    std::vector<double> withoutHop;
    for (int i = 0; i < kBareRounds; ++i) withoutHop.push_back(enqueueOnce(local));
    for (int i = 0; i < kBareRounds; ++i) withoutText.push_back(enqueueOnce(bare));
    for (int i = 0; i < kBareRounds; ++i) withoutDisk.push_back(enqueueOnce(walked));

    const double commit = median(commits);
    const double floor = median(floors);
    const double walk = median(counting.walks);
    std::printf(
        "%6d messages (%5.1f MB): first commit %8.2f ms, commit %8.2f ms, floor %8.2f ms, ratio %.2f; "
        "commit minus floor %6.2f ms; without the disk %5.2f ms (handing out the text %5.2f ms), "
        "without either %5.3f ms (on the UI thread %5.3f ms); a plain durable replacement %8.2f ms, ratio %.2f\n",
        messages, double(QFileInfo(path).size()) / 1e6, first, commit, floor, commit / floor, median(extras),
        median(withoutDisk), walk, median(withoutText), median(withoutHop), median(replacements),
        commit / median(replacements));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 50000};
    for (int messages : sizes) run(messages);
    return 0;
}
