#pragma once

#include <memory>

#include "tarvo_messenger/session/saved_session.h"

namespace tarvo {

class AccountStorage;
class ApiTransport;
class DhController;
class ReliableClient;

// What a finished sign-in hands to the chat screen, which owns it from then on:
// it closes the transport and, after its own last write, the storage.
struct SignedInAccount {
    SignedInAccount();
    ~SignedInAccount();
    SignedInAccount(const SignedInAccount&) = delete;
    SignedInAccount& operator=(const SignedInAccount&) = delete;

    SavedSession session;
    // Declared in dependency order, so the key controller goes first and the
    // storage last.
    std::unique_ptr<AccountStorage> storage;
    std::shared_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;
    std::unique_ptr<DhController> keys;
};

}  // namespace tarvo
