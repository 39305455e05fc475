// Cost of ReliableClient::synchronize over 20 pages of 100 messages from the
// fake server into an account that already stores 1,000, 10,000 or 50,000
// messages on file storage, against its floor: per page, the bare fetch and
// parse of that page plus a write and flush of the document as it is then.
// Goal: at most 1.3x, and a page's own cost above its floor the same at
// every size. Run by hand: ./build/bench/bench_sync [stored sizes...]
// (default 1000 10000 50000), e.g. ./build/bench/bench_sync 1000.
#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/storage/file_account_storage.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_tls.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using tarvo::bench::median;
using tarvo::bench::millisecondsSince;
using tarvo::bench::sealedContent;
using tarvo::bench::writeAndFlush;

constexpr int kPages = 20;
constexpr int kPageSize = 100;

// A sealed message of realistic size (about 900 bytes as a record).
ordered_json sealedBody(int index) {
    return {{"sender_id", "bob"},
            {"recipient_id", "alice"},
            {"client_message_id", QString::number(index).rightJustified(32, u'0').toStdString()},
            {"content", sealedContent()}};
}

// A stored record of an earlier conversation, sequence index + 1.
ordered_json storedRecord(int index) {
    return tarvo::bench::sealedRecord(index, "alice", "carol");
}

QByteArray storedDocument(int messages) {
    ordered_json list = ordered_json::array();
    for (int i = 0; i < messages; ++i) list.push_back(storedRecord(i));
    const ordered_json document = {{"version", 1},
                                   {"cursor", messages},
                                   {"outbox", ordered_json::array()},
                                   {"messages", std::move(list)},
                                   {"user_id", "alice"}};
    return tarvo::jsonBytes(document);
}

QCoro::Task<void> fetchBare(QNetworkAccessManager* manager, QString origin, QByteArray token, qint64 cursor) {
    for (int page = 0; page < kPages; ++page) {
        QNetworkRequest request(
            QUrl(origin + QStringLiteral("/api/v1/messages?after=%1&limit=100&chats=1&communities=1").arg(cursor)));
        request.setRawHeader("Authorization", "Bearer " + token);
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        co_await reply.get();
        const QByteArray body = reply->readAll();
        const ordered_json answer = tarvo::parseJson(body);
        cursor = answer.at("next_cursor").get<qint64>();
    }
}

void run(int stored, int rounds) {
    tarvo::test::FakeTarvoServer server;
    auto& accounts = server.accounts();
    auto& messages = server.messages();
    std::string token;
    server.withLock([&] {
        accounts.addUser("alice", "pw");
        accounts.addUser("bob", "pw");
        token = accounts.issueToken("alice", std::nullopt);
        messages.skipSequencesTo(stored + 1);
        for (int i = 0; i < kPages * kPageSize; ++i) messages.send("bob", sealedBody(i));
    });
    const QByteArray before = storedDocument(stored);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("account.json"));
    const QString floorPath = dir.filePath(QStringLiteral("floor.json"));
    std::vector<double> syncs, writes, bare;
    QByteArray after;
    for (int round = 0; round < rounds; ++round) {
        writeAndFlush(before, path);
        {
            tarvo::ApiTransport transport(server.origin(), QString::fromStdString(token));
            tarvo::FileAccountStorage storage(path);
            tarvo::ReliableClient client(storage, transport, QStringLiteral("alice"));
            QCoro::waitFor(client.load());
            const auto start = Clock::now();
            QCoro::waitFor(client.synchronize());
            syncs.push_back(millisecondsSince(start));
            if (client.document().messageCount() != stored + kPages * kPageSize) std::abort();
            after = client.document().toBytes();
            QCoro::waitFor(storage.close());  // a new session starts without a spare
        }
        // The document grows evenly from before to after: the mean of the two
        // writes is the mean write of the document as each page finds it.
        // Several of each, as one write and flush varies more than a page.
        for (int i = 0; i < 3; ++i) {
            writes.push_back((writeAndFlush(before, floorPath) + writeAndFlush(after, floorPath)) / 2);
        }
        {
            QNetworkAccessManager manager;
            const auto start = Clock::now();
            QCoro::waitFor(fetchBare(&manager, server.origin(), QByteArray::fromStdString(token), stored));
            bare.push_back(millisecondsSince(start));
        }
    }
    const double floor = median(bare) + kPages * median(writes);
    std::printf(
        "%6d stored (%5.1f MB): %d pages of %d in %8.1f ms; floor %8.1f ms (fetch %6.1f + %d x write %6.2f); "
        "ratio %.2f; own cost %5.2f ms a page\n",
        stored, double(before.size()) / 1e6, kPages, kPageSize, median(syncs), floor, median(bare), kPages,
        median(writes), median(syncs) / floor, (median(syncs) - floor) / kPages);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tarvo::test::trustTestCertificateAuthority();
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size < 0) {
            std::fprintf(stderr, "usage: bench_sync [stored messages...]\n");
            return 2;
        }
        sizes.push_back(size);
    }
    if (sizes.empty()) sizes = {1000, 10000, 50000};
    // Fewer rounds where one round takes long.
    for (const int size : sizes) run(size, size > 10000 ? 3 : 5);
    return 0;
}
