/*
 * Holds the strings in a hash. Each operation calls checkAvailable first, so an unavailable store
 * throws StateError before the hash is read or changed.
 */
#include "tests/support/memory_secure_store.h"

#include <QCoroTask>

#include "message_pipeline/errors.h"

namespace tarvo {

void MemorySecureStore::checkAvailable() const {
    if (m_unavailable) throw StateError("Secure storage is not available");
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    checkAvailable();
    auto it = m_values.constFind(key);
    // A missing key gives nullopt, which keeps it distinct from a stored empty string.
    if (it == m_values.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
    checkAvailable();
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
    checkAvailable();
    m_values.remove(key);
    co_return;
}

}  // namespace tarvo
