#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/fake_requester.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/qt_printers.h"

namespace tarvo::test {

// The signed-in user of every directory test.
inline constexpr char kMe[] = "me";

// Parses JSON text in which "<A>", "<B>", "<C>" and "<G>" stand for chat ids
// of 32 repeated hex digits "a", "b", "c" and "d".
nlohmann::ordered_json json(const char* text);
// The chat id a placeholder letter stands for.
QString chatId(char placeholder);
// The directory key of the chat a placeholder letter stands for.
QString chatKeyOf(char placeholder);

// A stored message record; chatId and chatType are left out when empty.
nlohmann::ordered_json message(qint64 sequence, const char* sender, const char* recipient, QString chatId = {},
                               const char* chatType = "");
// A queued send of mine.
nlohmann::ordered_json queued(const char* recipient, QString chatId = {});

// The stored text of an account document of kMe.
QByteArray document(const nlohmann::ordered_json& module, const std::vector<nlohmann::ordered_json>& messages = {},
                    const std::vector<nlohmann::ordered_json>& outbox = {});

// A directory whose change queue the tests can drive directly.
class TestDirectory : public DirectoryController {
public:
    using DirectoryController::change;
    using DirectoryController::DirectoryController;
    using DirectoryController::Edit;
};

// A loaded client over an in-memory document, and its directory.
struct DirectoryFixture {
    explicit DirectoryFixture(QByteArray stored);

    MemoryAccountStorage storage;
    FakeRequester server;  // the directory itself requests nothing
    ReliableClient client;
    ApiTransport transport;
    TestDirectory directory;
};

}  // namespace tarvo::test
