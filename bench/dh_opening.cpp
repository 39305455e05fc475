// Opening stored direct messages of an account with 50,000 stored messages:
// a plain direct message without chat id asks whether the peer has sealed
// history, which must not cost a pass over the stored messages per message.
// Figures as a ratio to one pass over the stored messages that reads each
// one's sequence.

#include <QCoreApplication>
#include <QCoroTask>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace {

using tarvo::bench::median;

using namespace tarvo;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kPeers = 1000;
constexpr int kMessages = 50000;
// Divides kMessages evenly, so main opens every 250th message: indexes 0, 250 and so on up to
// 49750.
constexpr int kOpens = 200;
const std::string kMe = "me";

// Keeps the document text in memory.
class MemoryStorage : public AccountStorage {
public:
    explicit MemoryStorage(QByteArray text) : m_text(std::move(text)) {}
    // Parses the text anew on each call, so the caller gets a document of its own and m_text stays
    // the stored copy.
    QCoro::Task<std::optional<ordered_json>> read() override { co_return parseJson(m_text); }
    QCoro::Task<void> write(QByteArray text) override {
        m_text = std::move(text);
        co_return;
    }
    QCoro::Task<void> close() override { co_return; }

private:
    QByteArray m_text;
};

// 7919 shares no factor with 1000, so 1000 consecutive sequences name each peer once, and 50,000
// messages give every peer 50. Sequence 1 gives peer919, sequence 2 gives peer838.
std::string peerOf(qint64 sequence) {
    return "peer" + std::to_string((sequence * 7919) % kPeers);
}

// A plain direct message without chat id, every third one mine.
ordered_json messageOf(qint64 sequence) {
    const bool mine = sequence % 3 == 0;
    const std::string peer = peerOf(sequence);
    ordered_json m = ordered_json::object();
    m["id"] = "message-" + std::to_string(sequence);
    m["sequence"] = sequence;
    m["sender_id"] = mine ? kMe : peer;
    m["recipient_id"] = mine ? peer : kMe;
    char clientId[33];
    // Zero-padded to 32 hex digits, which with the terminator exactly fills the 33 chars: sequence
    // 255 becomes thirty zeros and "ff". The cast matches the type that %llx reads.
    std::snprintf(clientId, sizeof clientId, "%032llx", static_cast<unsigned long long>(sequence));
    m["client_message_id"] = std::string(clientId);
    // Without transforms the body is just the base64 of the text. It must stay in step with the
    // "hello world" that openOnce compares against.
    m["content"] = {{"version", 1},
                    {"transforms", ordered_json::array()},
                    {"content_type", "text/plain"},
                    {"body", "aGVsbG8gd29ybGQ="}};
    m["created_at"] = "2024-05-01T10:00:00Z";
    return m;
}

// Sequences rise from 1 in array order, so index i holds sequence i + 1, and the cursor equals the
// last one.
QByteArray storedDocument() {
    ordered_json messages = ordered_json::array();
    for (qint64 sequence = 1; sequence <= kMessages; ++sequence) messages.push_back(messageOf(sequence));
    ordered_json document = {{"version", 1},
                             {"cursor", kMessages},
                             {"outbox", ordered_json::array()},
                             {"messages", messages},
                             {"user_id", kMe}};
    return jsonBytes(document);
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The floor: one pass over the stored messages reading each one's sequence.
double messagePass(const AccountDocument& document) {
    const auto start = Clock::now();
    qint64 sum = 0;
    for (qsizetype i = 0; i < document.messageCount(); ++i) {
        const ordered_json& message = document.message(i);
        auto sequence = message.find("sequence");
        if (sequence != message.end()) sum += sequence->get<qint64>();
    }
    const double elapsed = seconds(start);
    // Using the sum keeps the loop from being optimised away. Sequences start at 1, so zero can
    // only mean that nothing was read.
    if (sum == 0) std::abort();
    return elapsed;
}

// Opens one stored message anew (no decode cache) and checks its text.
double openOnce(DhController& dh, const ordered_json& message) {
    const auto start = Clock::now();
    // Blocks until the task is done, so the time covers the whole opening, including whatever it
    // awaits.
    const QString text = QCoro::waitFor(dh.inspectText(message));
    const double elapsed = seconds(start);
    if (text != QStringLiteral("hello world")) std::abort();
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Locals are destroyed in reverse order, so dh goes first and the storage last. Keep each
    // object declared after those it is built from.
    MemoryStorage storage(storedDocument());
    ApiTransport transport(QStringLiteral("https://chat.example.org"), QString());
    ReliableClient client(storage, transport, QString::fromStdString(kMe));
    QCoro::waitFor(client.load());
    DhController dh(client, transport);

    std::vector<double> floors;
    for (int round = 0; round < 25; ++round) floors.push_back(messagePass(client.document()));
    const double floor = median(floors);

    std::vector<double> opens;
    for (int i = 0; i < kOpens; ++i) {
        opens.push_back(openOnce(dh, client.document().message(qsizetype(i) * (kMessages / kOpens))));
    }
    const double open = median(opens);

    std::vector<double> afterCommit;
    for (int round = 0; round < 9; ++round) {
        // Continues after the stored sequences, so each round adds a new message. 50,000 is a
        // multiple of kPeers, so 50001 maps to peer919 just as sequence 1 does: the message joins
        // a known conversation instead of starting one.
        const qint64 sequence = kMessages + 1 + round;
        QCoro::waitFor(client.importHistory(QString::fromStdString(peerOf(sequence)), {messageOf(sequence)}));
        // The import has finished before openOnce starts its clock, so only the opening is timed.
        // The index moves with the round, so this loop opens a different message each time.
        afterCommit.push_back(openOnce(dh, client.document().message(round)));
    }

    std::printf("%d stored messages, %d peers, %d opens\n", kMessages, kPeers, kOpens);
    std::printf("%-34s %9.3f ms\n", "floor: one message pass", floor * 1e3);
    std::printf("%-34s %9.3f ms  %6.3fx floor\n", "open, revision unchanged", open * 1e3, open / floor);
    std::printf("%-34s %9.3f ms  %6.3fx floor\n", "first open after a new message", median(afterCommit) * 1e3,
                median(afterCommit) / floor);
    return 0;
}
