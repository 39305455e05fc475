#pragma once

#include <QCoroFwd>
#include <QString>
#include <memory>
#include <optional>

namespace tarvo {

class SecureStore;
class SessionBackend;

// The remembered server address: the normalised origin as plain text.
class ServerPreferences {
public:
    explicit ServerPreferences(std::unique_ptr<SessionBackend> backend);
    ~ServerPreferences();

    // Normalises address and stores the origin. An address that does not
    // normalise (ArgumentError, FormatError) leaves the stored value untouched;
    // store failures pass through.
    QCoro::Task<void> save(QString address);
    // The stored origin normalised again (a stored identity origin reads back
    // as the default origin), or none. Throws normalizeServerUrl's errors for a
    // stored value that is no longer valid.
    QCoro::Task<std::optional<QString>> read();

private:
    std::unique_ptr<SessionBackend> m_backend;
};

// Secure-store key of the remembered server address.
inline constexpr char kServerStoreKey[] = "tarvo-server-v1";

// The preferences over "tarvo-server-v1" of store, which must outlive them.
std::unique_ptr<ServerPreferences> serverPreferences(SecureStore& store);

}  // namespace tarvo
