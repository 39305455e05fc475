// The edition's chat list at 2,000 chats and 50,000 stored messages: the time
// to show it (build, lay out and paint the pane) and to apply one new message
// (the model's re-read through the client's revision signal plus the repaint),
// each as a ratio to a bare QListView showing the same rows (each chat's title
// and unread count) the plain way, after the same new message and the
// directory's rebuild that both must wait for. Goal: at most 2x.

#include <QApplication>
#include <QCoroTask>
#include <QListView>
#include <QStringList>
#include <QStringListModel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_halden/halden_directory.h"
#include "tarvo_halden/halden_presentation.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace {

using tarvo::bench::median;

using namespace tarvo;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kChats = 2000;
constexpr int kMessages = 50000;
constexpr int kRounds = 25;
const std::string kMe = "me";

class MemoryStorage : public AccountStorage {
public:
    explicit MemoryStorage(QByteArray text) : m_text(std::move(text)) {}
    QCoro::Task<std::optional<ordered_json>> read() override { co_return parseJson(m_text); }
    QCoro::Task<void> write(QByteArray text) override {
        m_text = std::move(text);
        co_return;
    }
    QCoro::Task<void> close() override { co_return; }

private:
    QByteArray m_text;
};

std::string chatId(int chat) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", chat + 1);
    return id;
}

ordered_json messageOf(qint64 sequence, int chat) {
    const bool mine = sequence % 3 == 0;
    const std::string peer = "peer" + std::to_string(chat);
    return {{"id", "message-" + std::to_string(sequence)},
            {"sequence", sequence},
            {"sender_id", mine ? kMe : peer},
            {"recipient_id", mine ? peer : kMe},
            {"chat_id", chatId(chat)},
            {"client_message_id", std::string(32, 'c')},
            {"content", {{"version", 1}, {"content_type", "text/plain"}, {"body", "aGVsbG8="}}},
            {"created_at", "2024-05-01T10:00:00Z"}};
}

QByteArray storedDocument() {
    ordered_json chats = ordered_json::object();
    ordered_json contacts = ordered_json::object();
    for (int chat = 0; chat < kChats; ++chat) {
        chats[chatId(chat)] = {{"id", chatId(chat)},
                               {"mode", chat % 3 == 0 ? "dh" : "cloud"},
                               {"title", "Chat " + std::to_string(chat)},
                               {"creator_id", kMe},
                               {"peer_id", "peer" + std::to_string(chat)}};
        if (chat % 2 == 0) contacts["peer" + std::to_string(chat)] = "Peer " + std::to_string(chat);
    }
    ordered_json messages = ordered_json::array();
    for (qint64 sequence = 1; sequence <= kMessages; ++sequence) {
        messages.push_back(messageOf(sequence, int((sequence * 7919) % kChats)));
    }
    ordered_json document = {{"version", 1},
                             {"cursor", kMessages},
                             {"outbox", ordered_json::array()},
                             {"messages", messages},
                             {"user_id", kMe}};
    document["modules"] = {{"directory-v1", {{"contacts", contacts}, {"chats", chats}}}};
    return jsonBytes(document);
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void wait(QCoro::Task<void> task) {
    QCoro::waitFor(std::move(task));
}

// The rows a bare list shows: title and unread count of every chat, in order.
QStringList rowsOf(DirectoryController& directory) {
    QStringList rows;
    const ChatList chats = directory.chats();
    rows.reserve(chats->size());
    for (const ChatEntry& entry : *chats)
        rows.append(entry.title + QStringLiteral("  ") + QString::number(entry.unread));
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MemoryStorage storage(storedDocument());
    ApiTransport transport(QStringLiteral("https://chat.example.org"), QString());
    ReliableClient client(storage, transport, QString::fromStdString(kMe));
    wait(client.load());
    DirectoryController directory(client, transport);
    directory.chats();
    int next = 0;
    auto newMessage = [&] {
        const int chat = next * 37 % kChats;
        ++next;
        wait(client.importHistory(QStringLiteral("@") + QString::fromStdString(chatId(chat)),
                                  {messageOf(kMessages + next, chat)}));
    };

    // The directory's rebuild after one new message, which both sides wait for.
    std::vector<double> rebuilds;
    for (int round = 0; round < kRounds; ++round) {
        newMessage();
        const auto start = Clock::now();
        directory.chats();
        directory.chatByKey();
        rebuilds.push_back(seconds(start));
    }
    const double rebuild = median(rebuilds);

    // The floors: a bare list view of the same rows, shown after a new
    // message, and one new message applied to it (new rows, repaint).
    std::vector<double> bareShows;
    for (int round = 0; round < 9; ++round) {
        newMessage();
        const auto start = Clock::now();
        QStringListModel model(rowsOf(directory));
        QListView bare;
        bare.setUniformItemSizes(true);  // rows of one line: no per-row measuring
        bare.setModel(&model);
        bare.resize(420, 900);
        bare.show();
        bare.viewport()->repaint();
        bareShows.push_back(seconds(start));
    }
    const double bareShow = median(bareShows);
    std::vector<double> bareApplies;
    {
        QStringListModel model(rowsOf(directory));
        QListView bare;
        bare.setUniformItemSizes(true);  // rows of one line: no per-row measuring
        bare.setModel(&model);
        bare.resize(420, 900);
        bare.show();
        QCoreApplication::processEvents();
        for (int round = 0; round < kRounds; ++round) {
            newMessage();
            const auto start = Clock::now();
            model.setStringList(rowsOf(directory));
            bare.viewport()->repaint();
            bareApplies.push_back(seconds(start));
        }
    }
    const double bareApply = median(bareApplies);

    const HaldenPresentation presentation(QStringLiteral("Tarvo Halden"), PresetBot{});
    const Theme theme = presentation.theme();
    auto actions = [&] {
        return DirectoryActions{directory,
                                [](const QString&, std::optional<qint64>) {},
                                [](const QString&) {},
                                [](const QString&) {},
                                [](const QString&) {},
                                [](const std::optional<QString>&) {},
                                [] {},
                                [](const QString&) {},
                                [] {}};
    };
    // Shown after a new message, so the pane pays for the directory's rebuild too.
    std::vector<double> shows;
    for (int round = 0; round < 9; ++round) {
        newMessage();
        const auto start = Clock::now();
        HaldenDirectory pane(actions(), theme);
        pane.resize(420, 900);
        pane.show();
        pane.findChild<QListView*>(QStringLiteral("chatList"))->viewport()->repaint();
        shows.push_back(seconds(start));
    }

    // One new message with the pane shown: the clock runs from the revision
    // signal (connected before the pane's models) to the repainted list.
    Clock::time_point signalled;
    QObject::connect(&client, &ReliableClient::revisionChanged, &app, [&] { signalled = Clock::now(); });
    HaldenDirectory measured(actions(), theme);
    measured.resize(420, 900);
    measured.show();
    QCoreApplication::processEvents();
    auto* measuredList = measured.findChild<QListView*>(QStringLiteral("chatList"));
    if (!measuredList) return 1;
    std::vector<double> applies;
    for (int round = 0; round < kRounds; ++round) {
        newMessage();
        measuredList->viewport()->repaint();
        applies.push_back(seconds(signalled));
    }

    std::printf("%d chats, %d stored messages, %d rows\n", kChats, kMessages, measuredList->model()->rowCount());
    std::printf("%-34s %9.3f ms\n", "directory rebuild (in both)", rebuild * 1e3);
    std::printf("%-34s %9.3f ms\n", "floor: bare list shown", bareShow * 1e3);
    std::printf("%-34s %9.3f ms\n", "floor: bare list, new message", bareApply * 1e3);
    std::printf("%-34s %9.3f ms  %6.2fx floor (goal <= 2x)\n", "show the pane", median(shows) * 1e3,
                median(shows) / bareShow);
    std::printf("%-34s %9.3f ms  %6.2fx floor (goal <= 2x)\n", "apply one new message", median(applies) * 1e3,
                median(applies) / bareApply);
    return 0;
}
