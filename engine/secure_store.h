#pragma once

#include <QCoroFwd>
#include <QString>
#include <optional>

namespace tarvo {

// The platform's secure key-value store ("secure storage" plug-in): text values
// by key. Every call fails with an exception when no store is reachable; there
// is never a plaintext fallback.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    // The value under key, or nothing when none is stored.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removing a missing key succeeds.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

}  // namespace tarvo
