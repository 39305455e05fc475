#pragma once

#include <gtest/gtest.h>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/qt_printers.h"

namespace tarvo::test {

inline const QString kKeyPassword = QStringLiteral("correct horse battery");
inline const QString kOtherKeyPassword = QStringLiteral("another long key password");
inline const std::string kAccountPassword = "account-password";
// A direct server chat between alice and bob, in mode "dh".
inline const QString kDhChat = QStringLiteral("0123456789abcdef0123456789abcdef");

// One signed-in account on the fake server: transport, loaded client and
// key controller.
struct DhAccount {
    DhAccount(FakeTarvoServer& server, const QString& userId, ReplyLimits limits = {});
    ~DhAccount();

    // A new controller over the same client, as after the next sign-in.
    void reopen();
    // Saves a module of the account document directly.
    void setModule(const QString& name, const nlohmann::ordered_json& state);
    // The stored key state module.
    nlohmann::ordered_json dhModule() const;
    // Stores a chat record in the directory module ("directory-v1").
    void setChatRecord(const QString& chatId, nlohmann::ordered_json record);

    // Seals text for peer through the controller's pipeline, queues and sends it.
    void send(const QString& peerId, const QString& text, const QString& chatId = {});
    // Pulls new messages; the last stored message.
    nlohmann::ordered_json receiveLast();

    QString userId;
    std::unique_ptr<ApiTransport> transport;
    MemoryAccountStorage storage;
    std::unique_ptr<ReliableClient> client;
    std::unique_ptr<DhController> dh;
};

// alice and bob, signed in on one fake server.
class DhFixture : public testing::Test {
protected:
    // The key the server holds for a user, empty when none.
    std::string serverKey(const std::string& userId);
    void setServerKey(const std::string& userId, const QString& publicKey);
    // A valid public key text no account holds.
    static QString strayKey();
    // Both made keys and pinned each other's; with dhChat also a "dh" chat record.
    void pairUp(bool dhChat);
    // Direct chats of alice and bob (alice created them) with these ids and
    // modes, on the server and in both accounts' records.
    void addDirectChats(const std::vector<std::pair<QString, const char*>>& chats);

    DhFixture();

    FakeTarvoServer server;
    FakeMessageService* messages = &server.messages();
    DhAccount alice{server, QStringLiteral("alice")};
    DhAccount bob{server, QStringLiteral("bob")};
};

// Runs the task and returns its DhError; fails the test when it does not throw one.
template <typename T>
DhError expectDhError(QCoro::Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>) {
            await(std::move(task));
        } else {
            (void)await(std::move(task));
        }
    } catch (const DhError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected a DhError, got " << e.what();
        return DhError(LocalizedText{}, DhError::Kind::Keys);
    }
    ADD_FAILURE() << "expected a DhError";
    return DhError(LocalizedText{}, DhError::Kind::Keys);
}

}  // namespace tarvo::test
