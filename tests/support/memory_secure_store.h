#pragma once

#include <QHash>

#include "engine/secure_store.h"

namespace tarvo {

// An in-memory secure store for tests; can be switched to fail like a store
// that is not reachable.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // While set, every call fails with a StateError.
    void setUnavailable(bool unavailable) { m_unavailable = unavailable; }
    const QHash<QString, QString>& values() const { return m_values; }

private:
    void checkAvailable() const;

    QHash<QString, QString> m_values;
    bool m_unavailable = false;
};

}  // namespace tarvo
