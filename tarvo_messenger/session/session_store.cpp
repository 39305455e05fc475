/*
 * Runs the reads, saves and clears of the saved login one after another through a single chain.
 * The public methods only queue a lambda; the conversion between session and stored text happens
 * when its turn comes.
 */
#include "tarvo_messenger/session/session_store.h"

#include <QCoroTask>

#include "tarvo_messenger/session/session_backend.h"
#include "tarvo_messenger/session/session_keys.h"

namespace tarvo {

SessionSaveException::SessionSaveException() : Error("Session could not be saved") {}

SessionStore::SessionStore(std::unique_ptr<SessionBackend> backend) : m_backend(std::move(backend)) {}

SessionStore::~SessionStore() = default;

QCoro::Task<std::optional<SavedSession>> SessionStore::read() {
    return m_serial.run<std::optional<SavedSession>>([this] { return readNow(); });
}

QCoro::Task<void> SessionStore::save(SavedSession session) {
    // The lambda holds its own copy of the session, since a queued save may start after this call
    // has returned.
    return m_serial.run<void>([this, session] { return saveNow(session); });
}

QCoro::Task<void> SessionStore::clear(std::optional<QString> expectedToken) {
    // The backend reads before it removes; inside the chain no save of this store can land between
    // the two, so a clear meant for an old token cannot delete a newer login.
    return m_serial.run<void>([this, expectedToken] { return m_backend->clear(expectedToken); });
}

QCoro::Task<std::optional<SavedSession>> SessionStore::readNow() {
    const std::optional<QString> text = co_await m_backend->read();
    if (!text) co_return std::nullopt;
    co_return SavedSession::decode(*text);
}

QCoro::Task<void> SessionStore::saveNow(SavedSession session) {
    try {
        // Encoding sits inside the try too, so a standard exception from either step becomes the
        // same error.
        co_await m_backend->write(session.encode());
    } catch (const std::exception&) {
        // The store's own text may name the platform; the caller shows its own.
        throw SessionSaveException();
    }
}

std::unique_ptr<SessionStore> defaultSessionStore(SecureStore& store) {
    return std::make_unique<SessionStore>(
        std::make_unique<PlatformSessionBackend>(QString::fromLatin1(session_keys::kLoginStoreKey), store));
}

}  // namespace tarvo
