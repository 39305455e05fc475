// Cost of ReliableClient::synchronize over 20 pages of 100 messages from the
// fake server, against fetching and parsing the same pages with the bare
// HTTP client. Run by hand: ./build/bench/bench_sync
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

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/storage/file_account_storage.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/test_tls.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPages = 20;
constexpr int kPageSize = 100;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A sealed message of realistic size (about 900 bytes as a record).
ordered_json sealedBody(int index) {
    ordered_json metadata = {{"epk", std::string(130, 'b')}, {"nonce", std::string(24, 'c')}, {"key", "p256"}};
    return {{"sender_id", "bob"},
            {"recipient_id", "alice"},
            {"client_message_id", QString::number(index).rightJustified(32, u'0').toStdString()},
            {"content",
             {{"version", 1},
              {"content_type", "text/plain; charset=utf-8"},
              {"body", std::string(320, 'Q')},
              {"transforms", {{{"id", "dh-p256"}, {"version", 1}, {"metadata", metadata}}}}}}};
}

QCoro::Task<void> fetchBare(QNetworkAccessManager* manager, QString origin, QByteArray token) {
    qint64 cursor = 0;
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tarvo::test::trustTestCertificateAuthority();

    tarvo::test::FakeTarvoServer server;
    auto& accounts = server.accounts();
    auto& messages = server.addGroup(std::make_unique<tarvo::test::FakeMessageService>(server));
    std::string token;
    server.withLock([&] {
        accounts.addUser("alice", "pw");
        accounts.addUser("bob", "pw");
        token = accounts.issueToken("alice", std::nullopt);
        for (int i = 0; i < kPages * kPageSize; ++i) messages.send("bob", sealedBody(i));
    });

    QTemporaryDir dir;
    std::vector<double> inMemory, onDisk, bare;
    for (int round = 0; round < 7; ++round) {
        {
            tarvo::ApiTransport transport(server.origin(), QString::fromStdString(token));
            tarvo::test::MemoryAccountStorage storage;
            tarvo::ReliableClient client(storage, transport, QStringLiteral("alice"));
            QCoro::waitFor(client.load());
            const auto start = Clock::now();
            QCoro::waitFor(client.synchronize());
            inMemory.push_back(millisecondsSince(start));
            if (client.document().messageCount() != kPages * kPageSize) std::abort();
        }
        {
            tarvo::ApiTransport transport(server.origin(), QString::fromStdString(token));
            tarvo::FileAccountStorage storage(dir.filePath(QStringLiteral("account-%1.json").arg(round)));
            tarvo::ReliableClient client(storage, transport, QStringLiteral("alice"));
            QCoro::waitFor(client.load());
            const auto start = Clock::now();
            QCoro::waitFor(client.synchronize());
            onDisk.push_back(millisecondsSince(start));
        }
        {
            QNetworkAccessManager manager;
            const auto start = Clock::now();
            QCoro::waitFor(fetchBare(&manager, server.origin(), QByteArray::fromStdString(token)));
            bare.push_back(millisecondsSince(start));
        }
    }
    const double floor = median(bare);
    std::printf(
        "%d pages of %d: bare fetch+parse %.1f ms; synchronize %.1f ms in memory (ratio %.2f), "
        "%.1f ms with file storage and flushes (ratio %.2f)\n",
        kPages, kPageSize, floor, median(inMemory), median(inMemory) / floor, median(onDisk), median(onDisk) / floor);
    return 0;
}
