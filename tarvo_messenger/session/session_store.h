#pragma once

#include <QCoroFwd>
#include <QString>
#include <memory>
#include <optional>

#include "message_pipeline/async/serial_chain.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/session/saved_session.h"

namespace tarvo {

class SecureStore;
class SessionBackend;

// The secure store refused to store a SavedSession.
class SessionSaveException : public Error {
public:
    SessionSaveException();
};

// Reads, saves and clears the saved login. Its operations run in its own
// serial chain, so a clear that follows a save sees the saved value; a failure
// reaches only its own caller. Must outlive the operations it has started.
class SessionStore {
public:
    explicit SessionStore(std::unique_ptr<SessionBackend> backend);
    ~SessionStore();

    // None when nothing is saved; throws FormatError for a stored text that
    // is not a valid saved session, and the store's own failures.
    QCoro::Task<std::optional<SavedSession>> read();
    // Throws SessionSaveException when the store refuses the write.
    QCoro::Task<void> save(SavedSession session);
    // See SessionBackend::clear for expectedToken.
    QCoro::Task<void> clear(std::optional<QString> expectedToken = std::nullopt);

private:
    QCoro::Task<std::optional<SavedSession>> readNow();
    QCoro::Task<void> saveNow(SavedSession session);

    std::unique_ptr<SessionBackend> m_backend;
    SerialChain m_serial;
};

// The store of the saved login: a PlatformSessionBackend over "tarvo-login-v1"
// of store, which must outlive it.
std::unique_ptr<SessionStore> defaultSessionStore(SecureStore& store);

}  // namespace tarvo
