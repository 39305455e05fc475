// One idle cycle of the chat screen's main loop (nothing new on the server)
// over an account storing 1,000, 10,000 or 50,000 messages, against its
// floor: the requests an idle cycle must make (chats, deletions, messages)
// made bare over one kept connection, each answer parsed; an idle cycle
// writes nothing. Goal: at most 1.5x. The same steps called bare show what
// the loop itself adds. Also the resident memory before and after 50
// cycles, which grows when a cycle keeps deep copies of the document. The
// fake server keeps its connections open, as a real one would between the
// two-second cycles.
// Run by hand: ./build/bench/bench_main_loop
#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/otp_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/test_tls.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using tarvo::bench::median;
using tarvo::bench::millisecondsSince;
using tarvo::bench::sealedContent;

constexpr int kPeers = 200;
constexpr int kRounds = 40;
constexpr int kMemoryCycles = 50;

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// A stored record of a direct conversation with one of kPeers, sequence index + 1.
ordered_json storedRecord(int index) {
    const std::string hex = std::string(56, 'a') + std::to_string(10000000 + index);
    const std::string peer = "peer" + std::to_string(index % kPeers);
    const bool mine = index % 3 == 0;
    return {{"id", hex.substr(0, 64)},
            {"sequence", index + 1},
            {"sender_id", mine ? "alice" : peer},
            {"recipient_id", mine ? peer : "alice"},
            {"client_message_id", hex.substr(0, 32)},
            {"content", sealedContent()},
            {"created_at", "2024-05-01T10:00:00Z"}};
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

// The directory's look at new messages with no chat on screen, as an idle cycle asks it.
QCoro::Task<void> observeNothing(tarvo::DirectoryController& directory) {
    const std::vector<ordered_json> fresh = co_await directory.observe(std::nullopt, 0);
    if (!fresh.empty()) std::abort();
}

// The requests of an idle cycle, made bare and parsed, one after another.
QCoro::Task<void> bareRequests(QNetworkAccessManager* manager, QString origin, QByteArray token, qint64 cursor) {
    const QString paths[] = {
        QStringLiteral("/api/v1/chats"),
        QStringLiteral("/api/v1/chats/deletions"),
        QStringLiteral("/api/v1/messages?after=%1&limit=100&chats=1&communities=1&metadata=1").arg(cursor),
    };
    for (const QString& path : paths) {
        QNetworkRequest request(QUrl(origin + path));
        request.setRawHeader("Authorization", "Bearer " + token);
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        co_await reply.get();
        if (reply->error() != QNetworkReply::NoError) std::abort();
        const ordered_json answer = tarvo::parseJson(reply->readAll());
        if (!answer.is_object()) std::abort();
    }
}

// The cycle's own steps called one after another without the controller: how
// much the loop's bookkeeping adds to what it must ask anyway.
QCoro::Task<void> bareSteps(tarvo::DirectoryController& directory, tarvo::ReliableClient& client,
                            tarvo::OtpController& otp) {
    co_await directory.fetchChats();
    co_await directory.fetchDeletions();
    co_await client.flush();
    co_await client.synchronize();
    co_await otp.observe();
    co_await observeNothing(directory);
}

void run(int stored) {
    tarvo::test::FakeTarvoServer server;
    auto& messages = server.messages();
    server.setRequestsPerConnection(100000);
    const std::string token = server.addSignedInUser("alice");
    // The server is past the stored messages: a synchronisation finds nothing new.
    server.withLock([&] { messages.skipSequencesTo(stored + 1); });

    auto account = std::make_shared<tarvo::SignedInAccount>();
    const QString origin = server.origin();
    account->session =
        tarvo::SavedSession{origin, QStringLiteral("alice"), QString::fromStdString(token), std::nullopt};
    account->storage = std::make_unique<tarvo::test::MemoryAccountStorage>(storedDocument(stored));
    account->transport = std::make_shared<tarvo::ApiTransport>(origin, QString::fromStdString(token));
    account->transport->setMetadataOnly(true);
    account->client =
        std::make_unique<tarvo::ReliableClient>(*account->storage, *account->transport, QStringLiteral("alice"));
    QCoro::waitFor(account->client->load());
    account->keys = std::make_unique<tarvo::DhController>(*account->client, *account->transport);
    QCoro::waitFor(account->keys->initialize());
    tarvo::ReliableClient& client = *account->client;

    tarvo::ChatScreenController controller(account, tarvo::ChatScreenServices{});
    // The first cycle fetches the contacts and settles the chat list; later
    // ones within 15 s do neither, as an idle loop between contact fetches.
    QCoro::waitFor(controller.refreshOnce());
    QCoro::waitFor(client.synchronize());
    if (controller.state().connectionError) std::abort();

    tarvo::DirectoryController& directory = controller.directory();
    tarvo::OtpController& otp = account->keys->otp();
    QNetworkAccessManager manager;
    const QByteArray bearer = QByteArray::fromStdString(token);
    QCoro::waitFor(bareRequests(&manager, origin, bearer, stored));  // its connection, as the transport's, is open
    std::vector<double> cycles;
    std::vector<double> floors;
    std::vector<double> bare;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        QCoro::waitFor(controller.refreshOnce());
        cycles.push_back(millisecondsSince(start));
        start = Clock::now();
        QCoro::waitFor(bareRequests(&manager, origin, bearer, stored));
        floors.push_back(millisecondsSince(start));
        start = Clock::now();
        QCoro::waitFor(bareSteps(directory, client, otp));
        bare.push_back(millisecondsSince(start));
    }
    if (controller.state().connectionError || client.document().messageCount() != stored) std::abort();

    // Where an idle cycle goes, step by step.
    struct Step {
        const char* name;
        std::function<QCoro::Task<void>()> run;
        std::vector<double> times;
    };
    std::vector<Step> steps = {
        {"fetchChats", [&] { return directory.fetchChats(); }, {}},
        {"fetchDeletions", [&] { return directory.fetchDeletions(); }, {}},
        {"flush", [&] { return client.flush(); }, {}},
        {"synchronize", [&] { return client.synchronize(); }, {}},
        {"otp observe", [&] { return otp.observe(); }, {}},
        {"directory observe", [&] { return observeNothing(directory); }, {}},
    };
    for (int round = 0; round < kRounds; ++round) {
        for (Step& step : steps) {
            const auto start = Clock::now();
            QCoro::waitFor(step.run());
            step.times.push_back(millisecondsSince(start));
        }
    }

    const double before = residentMegabytes();
    for (int cycle = 0; cycle < kMemoryCycles; ++cycle) QCoro::waitFor(controller.refreshOnce());
    const double after = residentMegabytes();

    const double cycle = median(cycles);
    const double floor = median(floors);
    std::printf(
        "%6d stored: idle cycle %6.2f ms; floor (its three requests bare) %6.2f ms; ratio %.2f; the same steps bare "
        "%6.2f ms "
        "(%.2fx); resident %6.1f -> %6.1f MB over %d cycles\n",
        stored, cycle, floor, cycle / floor, median(bare), cycle / median(bare), before, after, kMemoryCycles);
    std::printf("        steps:");
    for (const Step& step : steps) std::printf(" %s %.2f ms;", step.name, median(step.times));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tarvo::test::trustTestCertificateAuthority();
    run(1000);
    run(10000);
    run(50000);
    return 0;
}
