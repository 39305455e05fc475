#pragma once

#include <QCoroFwd>
#include <QString>
#include <optional>

namespace tarvo {

class SecureStore;

// One value of the secure store under a fixed key, read, written and deleted
// as text. Failures of the store reach the caller unchanged.
class SessionBackend {
public:
    virtual ~SessionBackend() = default;

    // The stored text, or nothing when the key holds none.
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    virtual QCoro::Task<void> write(QString text) = 0;
    // Deletes the value. With expectedToken, only when the stored value belongs
    // to that token: a stored JSON text whose "token" is a different string, or
    // that has no string "token" at all, is kept (it cannot be shown to be that
    // token's); a stored text that is not JSON is deleted.
    virtual QCoro::Task<void> clear(std::optional<QString> expectedToken) = 0;
};

// A SessionBackend over one key of the platform's secure store. The store's
// platform options live in the SecureStore, the same for every key; the store
// must outlive this backend.
class PlatformSessionBackend : public SessionBackend {
public:
    PlatformSessionBackend(QString key, SecureStore& store);

    QString key() const { return m_key; }

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(QString text) override;
    QCoro::Task<void> clear(std::optional<QString> expectedToken) override;

private:
    QString m_key;
    SecureStore& m_store;
};

}  // namespace tarvo
