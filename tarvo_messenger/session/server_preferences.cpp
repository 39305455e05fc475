/*
 * Keeps the chosen server address under one secure-store key and normalises it both before writing
 * and after reading, so a caller gets a canonical origin or an exception, whatever text was
 * stored.
 */
#include "tarvo_messenger/session/server_preferences.h"

#include <QCoroTask>

#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/session/session_backend.h"

namespace tarvo {

ServerPreferences::ServerPreferences(std::unique_ptr<SessionBackend> backend) : m_backend(std::move(backend)) {}

// Defined here, where SessionBackend is a complete type, because the unique_ptr member needs that
// to delete it.
ServerPreferences::~ServerPreferences() = default;

QCoro::Task<void> ServerPreferences::save(QString address) {
    // Normalised before the write starts, so a refused address stores nothing.
    const QString origin = normalizeServerUrl(address);
    co_await m_backend->write(origin);
}

QCoro::Task<std::optional<QString>> ServerPreferences::read() {
    const std::optional<QString> stored = co_await m_backend->read();
    if (!stored) co_return std::nullopt;
    co_return normalizeServerUrl(*stored);
}

std::unique_ptr<ServerPreferences> serverPreferences(SecureStore& store) {
    return std::make_unique<ServerPreferences>(
        std::make_unique<PlatformSessionBackend>(QString::fromLatin1(kServerStoreKey), store));
}

}  // namespace tarvo
