// An account that holds a full 4,096-row pad (a pad file of about 45 MB) on
// file storage: opening one stored pad message (which records its row and so
// commits the account), and one enqueue commit, against the same commit in
// the same account without the pad. Goals: opening at most 50 ms; a commit
// with the pad stored costs what it costs without it.
// Run by hand: ./build/bench/bench_otp_open

#include <QCoreApplication>
#include <QCoroTask>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/otp/otp_transform.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tarvo_messenger/otp_controller.h"
#include "tarvo_messenger/storage/file_account_storage.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/otp_pad_files.h"

namespace {

using tarvo::bench::median;
using tarvo::bench::millisecondsSince;

using namespace tarvo;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr qint64 kRows = 4096;
constexpr int kRounds = 9;
const QString kPassword = QStringLiteral("bench password 1234");
const QString kServer = QString::fromLatin1(test::kPadServer);
const QString kChat = QString::fromLatin1(test::kPadChat);

QCoro::Task<qint64> fixedRow(qint64 row) {
    co_return row;
}

QCoro::Task<void> acceptRow() {
    co_return;
}

template <typename T>
QCoro::Task<void> store(QCoro::Task<T> task, T* out) {
    *out = co_await std::move(task);
}

// Runs the task to its end on a nested event loop (fine in a benchmark).
template <typename T>
T wait(QCoro::Task<T> task) {
    T result{};
    QCoro::waitFor(store(std::move(task), &result));
    return result;
}

// A message from bob to alice sealed with the pad's row, as the server stores it.
ordered_json sealedRecord(const OtpPad& pad, qint64 row) {
    auto transform = std::make_shared<OtpTransform>(
        pad, [row](MessageContext) { return fixedRow(row); },
        [](int, qint64, QString, QString) { return acceptRow(); });
    const MessagePipeline pipeline({.outgoingTransforms = {transform}});
    const QString sender = QStringLiteral("bob");
    const QString clientMessageId = QString::number(row, 16).rightJustified(32, u'0');
    const MessageContext context{kChat, sender, QStringLiteral("alice"), clientMessageId};
    const MessageEnvelope envelope =
        wait(pipeline.prepare(MessageDraft("hello", QStringLiteral("text/plain")), context));
    return {{"id", toHex(crypto::sha256((sender + QChar(u'\0') + clientMessageId).toUtf8())).toStdString()},
            {"sequence", row},
            {"sender_id", sender.toStdString()},
            {"recipient_id", "alice"},
            {"chat_id", test::kPadChat},
            {"client_message_id", clientMessageId.toStdString()},
            {"content", envelope.toJson()}};
}

struct Account {
    explicit Account(const QString& file)
        : storage(file),
          transport(kServer, QStringLiteral("token")),
          client(storage, transport, QStringLiteral("alice")) {
        QCoro::waitFor(client.load());
        controller = std::make_unique<OtpController>(client, transport);
    }

    // Median time of one enqueue commit of a cloud message.
    double commit() {
        std::vector<double> times;
        const MessagePipeline pipeline;
        for (int round = 0; round < kRounds; ++round) {
            const auto start = Clock::now();
            wait(client.enqueue(QStringLiteral("bob"), MessageDraft("hello there", QStringLiteral("text/plain")),
                                pipeline, QString()));
            times.push_back(millisecondsSince(start));
        }
        return median(times);
    }

    FileAccountStorage storage;
    ApiTransport transport;
    ReliableClient client;
    std::unique_ptr<OtpController> controller;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString plainFile = dir.filePath(QStringLiteral("plain/account.json"));
    const QString padFile = dir.filePath(QStringLiteral("pad/account.json"));
    Account plain(plainFile);
    Account withPad(padFile);

    test::PadOptions options;
    options.rows = kRows;
    auto start = Clock::now();
    QCoro::waitFor(withPad.controller->importPad(test::padFile(options), kPassword, QStringLiteral("pad.json")));
    const double import = millisecondsSince(start);
    const OtpPad pad = *withPad.controller->unlocked().constFind(QString::fromLatin1(test::kPadId));

    std::vector<double> opens;
    for (int row = 1; row <= kRounds; ++row) {
        const ordered_json record = sealedRecord(pad, row);
        start = Clock::now();
        const QString text = wait(withPad.controller->decode(record));
        opens.push_back(millisecondsSince(start));
        if (text != QStringLiteral("hello")) std::abort();
    }

    const double padCommit = withPad.commit();
    const double plainCommit = plain.commit();
    std::printf("pad of %lld rows imported in %.0f ms; account document %.2f MB\n", static_cast<long long>(kRows),
                import, double(QFileInfo(padFile).size()) / 1e6);
    std::printf("%-34s %9.2f ms (goal <= 50 ms)\n", "open one pad message", median(opens));
    std::printf("%-34s %9.2f ms\n", "enqueue commit with the pad", padCommit);
    std::printf("%-34s %9.2f ms  ratio %.2f (goal ~1)\n", "enqueue commit without a pad", plainCommit,
                padCommit / plainCommit);
    return 0;
}
