#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"

namespace tarvo::test {

// alice reads a direct chat with bob on the fake server; the history pages
// are stored through alice's client, as the chat screen does.
struct TimelineFixture {
    TimelineFixture();

    static const std::string kChat;  // 32 hex
    static QString chat() { return QString::fromStdString(kChat); }

    // bob sends count messages to alice in the chat; returns the records.
    std::vector<nlohmann::ordered_json> post(int count);
    std::unique_ptr<TimelineController> timeline(TimelineInputs inputs);
    TimelineInputs inputs() const;
    // The cursor and limit of each history request since the last clear, e.g. "before=11&limit=5".
    std::vector<std::string> historyQueries() const;
    std::vector<qint64> sequences(const std::vector<nlohmann::ordered_json>& messages) const;

    // Runs once, the next time a page is about to be stored: the server has
    // answered, the timeline has not shown the page yet.
    std::function<void()> beforeNextStore;

    FakeTarvoServer server;
    FakeMessageService& messages = server.messages();
    MemoryAccountStorage storage;
    std::unique_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;
    int sent = 0;
};

// A range of sequences, both ends included.
std::vector<qint64> range(qint64 first, qint64 last);

}  // namespace tarvo::test
