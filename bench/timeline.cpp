// Opening a chat's timeline and paging back 20 older pages (each page stored
// through importHistory before it is shown), at 1,000 and 50,000 stored
// messages, against its floor: the same 21 history requests made bare, one
// write and flush of the document per page that changed it, and reading the
// shown messages from the account document. The account holds its messages
// as the main loop's synchronisation stores them, without content, so every
// page brings full records that replace stored ones and must be written.
// Goal: at most 1.5x. Run by hand: ./build/bench/bench_timeline
#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/storage/file_account_storage.h"
#include "tarvo_messenger/timeline/history_pager.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_tls.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using tarvo::bench::median;
using tarvo::bench::millisecondsSince;
using tarvo::bench::writeAndFlush;

// The controller and the bare requests both page by this count, which keeps the two sides
// comparable.
constexpr int kOlderPages = 20;
const std::string kChat(32, 'c');

// The second field of statm counts resident pages, taken here as 4096 bytes each: 25,600 pages
// give 100 MB. An unreadable file or a missing field gives 0.
double residentMegabytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / (1024 * 1024) : 0;
}

// Indexes 0, 3, 6 and so on go from alice to bob, the others from bob to alice. The padded index
// makes each client_message_id distinct: 42 becomes thirty zeros and "42".
ordered_json body(int index) {
    return {{"sender_id", index % 3 ? "bob" : "alice"},
            {"recipient_id", index % 3 ? "alice" : "bob"},
            {"chat_id", kChat},
            {"client_message_id", QString::number(index).rightJustified(32, u'0').toStdString()},
            {"content",
             {{"version", 1},
              {"content_type", "text/plain; charset=utf-8"},
              {"body", std::string(120, 'Q')},
              {"transforms", ordered_json::array()}}}};
}

// Measures one stored size in five rounds. Each round starts from the same document on disk, times
// the controller with and without storing, then times the three parts of the floor using the
// commit count, document and window size that the stored run left behind. That run must therefore
// come first.
void run(int stored) {
    tarvo::test::FakeTarvoServer server;
    auto& messages = server.messages();
    std::string token;
    ordered_json document = {{"version", 1}, {"cursor", stored}, {"outbox", ordered_json::array()}};
    server.withLock([&] {
        server.accounts().addUser("alice", "pw");
        server.accounts().addUser("bob", "pw");
        token = server.accounts().issueToken("alice", std::nullopt);
        server.chats().addDirect(kChat, "alice", "bob");
        for (int i = 0; i < stored; ++i) {
            const ordered_json sent = body(i);
            messages.send(sent.at("sender_id").get<std::string>(), sent);
        }
        // Stored as a metadata-only synchronisation leaves them.
        ordered_json list = messages.messages();
        // list is a value of its own, so stripping it leaves the server's records complete, and
        // the history pages still bring the content that the account lacks.
        for (auto& record : list) {
            record.erase("content");
            record["metadata_only"] = true;
        }
        document["messages"] = std::move(list);
    });
    document["user_id"] = "alice";
    const QByteArray text = tarvo::jsonBytes(document);
    tarvo::ApiTransport transport(server.origin(), QString::fromStdString(token));
    const tarvo::ChatKey key = tarvo::ChatKey::forChat(QString::fromStdString(kChat));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("account.json"));
    const QString floorPath = dir.filePath(QStringLiteral("floor.json"));

    std::vector<double> timeline, fetchOnly, bare, reading, writes, floor;
    double grown = 0;
    std::size_t shown = 0;
    qint64 commits = 0;
    // An odd number of rounds gives median a true middle value.
    for (int round = 0; round < 5; ++round) {
        writeAndFlush(text, path);  // the starting document, outside any timing
        tarvo::FileAccountStorage storage(path);
        tarvo::ReliableClient client(storage, transport, QStringLiteral("alice"));
        QCoro::waitFor(client.load());
        // Read after load, so that the difference taken below counts only the revisions made while
        // paging.
        const qint64 loaded = client.revision();
        // Also taken after load: the memory of the loaded document itself is not part of the
        // growth.
        const double before = residentMegabytes();
        auto start = Clock::now();
        {
            tarvo::TimelineInputs inputs;
            inputs.chatId = QString::fromStdString(kChat);
            tarvo::ReliableClient* store = &client;
            // The callback holds a bare pointer to client. That holds because the controller lives
            // in this inner block and is gone before client is.
            tarvo::TimelineController controller(transport, inputs, [store, key](std::vector<ordered_json> page) {
                return store->importHistory(key.text(), std::move(page));
            });
            QCoro::waitFor(controller.load());
            for (int page = 0; page < kOlderPages; ++page) QCoro::waitFor(controller.older());
            shown = controller.state().window.size();
            // The clock stops before the controller is destroyed, so its teardown is not timed.
            timeline.push_back(millisecondsSince(start));
            // Memory is read while the controller still holds its window. The figure kept is the
            // largest of the rounds, not their median.
            grown = std::max(grown, residentMegabytes() - before);
        }
        commits = client.revision() - loaded;
        const QByteArray written = client.document().toBytes();
        QCoro::waitFor(storage.close());

        // The same without storing the pages: the share of the requests alone.
        start = Clock::now();
        {
            tarvo::TimelineInputs inputs;
            inputs.chatId = QString::fromStdString(kChat);
            tarvo::TimelineController controller(transport, inputs, {});
            QCoro::waitFor(controller.load());
            for (int page = 0; page < kOlderPages; ++page) QCoro::waitFor(controller.older());
            fetchOnly.push_back(millisecondsSince(start));
        }
        // The floor's requests: the same 21 made bare, one after another.
        start = Clock::now();
        {
            const QString chatId = QString::fromStdString(kChat);
            // The first request asks for 5 messages and each older one for 30, so the 21 requests
            // bring at most 5 + 20 * 30 = 605.
            tarvo::HistoryPage page = QCoro::waitFor(tarvo::fetchHistoryPage(
                transport, tarvo::historyPath(chatId, QString(), tarvo::HistoryCursor::latest(), 5), {}));
            // An empty page ends the loop early, since front() below needs a message to take the
            // next cursor from.
            for (int older = 0; older < kOlderPages && !page.messages.empty(); ++older) {
                // The first message of a page is the cursor for the next request, so each request
                // depends on the answer before it and they cannot overlap.
                const qint64 first = tarvo::message_record::sequence(page.messages.front()).value_or(0);
                page = QCoro::waitFor(tarvo::fetchHistoryPage(
                    transport, tarvo::historyPath(chatId, QString(), tarvo::HistoryCursor::before(first), 30), {}));
            }
            bare.push_back(millisecondsSince(start));
        }
        // Its writes: the document as the pages left it, once per commit.
        double writing = 0;
        // Only the times that writeAndFlush returns are added up, which leaves out its removal of
        // the old file and the sync. The separate path keeps these writes off the account's own
        // file.
        for (qint64 i = 0; i < commits; ++i) writing += writeAndFlush(written, floorPath);
        writes.push_back(writing);
        // Its reading: the shown messages, read from the account document.
        const tarvo::AccountDocument current =
            tarvo::AccountDocument::fromText(std::string_view(written.constData(), std::size_t(written.size())));
        // Started after the document is parsed, so that only finding and copying the messages
        // counts as reading.
        start = Clock::now();
        // These pointers refer into current, which is const and outlives them, so nothing moves
        // the messages meanwhile.
        std::vector<const tarvo::StoredMessage*> chat;
        for (qsizetype i = 0; i < current.messageCount(); ++i) {
            const tarvo::StoredMessage& message = current.storedMessage(i);
            if (tarvo::message_record::conversationKey(message, QStringLiteral("alice")) == key)
                chat.push_back(&message);
        }
        std::vector<ordered_json> copies;
        // Copies the last shown messages of the chat. With 1,000 in the chat and 605 shown it
        // starts at index 395; the min keeps the start from falling before begin() when the chat
        // holds fewer.
        for (auto it = chat.end() - std::min(chat.size(), shown); it != chat.end(); ++it)
            copies.push_back((*it)->json());
        reading.push_back(millisecondsSince(start));
        // Summed per round, so the printed floor is the median of the sums and can differ slightly
        // from the sum of the three medians printed beside it.
        floor.push_back(bare.back() + writes.back() + reading.back());
    }
    // shown and commits are those of the last round, while the times are medians over all five.
    std::printf(
        "%6d stored (%4.1f MB): timeline open + %d older pages (%zu shown, %lld commits) %.1f ms; floor %.1f ms "
        "(requests %.1f + writes %.1f + reading %.2f); ratio %.2f; without storing the pages %.1f ms; "
        "resident growth %.1f MB\n",
        stored, double(text.size()) / 1e6, kOlderPages, shown, static_cast<long long>(commits), median(timeline),
        median(floor), median(bare), median(writes), median(reading), median(timeline) / median(floor),
        median(fetchOnly), grown);
}

}  // namespace

// The application object has to exist before run, because QCoro::waitFor spins a Qt event loop
// until its task is done.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tarvo::test::trustTestCertificateAuthority();
    for (const int stored : {1000, 50000}) run(stored);
    return 0;
}
