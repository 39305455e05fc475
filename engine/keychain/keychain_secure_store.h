#pragma once

#include <QString>

#include "engine/secure_store.h"

namespace tarvo {

// The platform's secure store through QtKeychain: the Windows credential
// store on Windows, the Secret Service on Linux. Never falls back to a
// plaintext file: where no keyring is reachable every call throws StateError.
class KeychainSecureStore : public SecureStore {
public:
    // service names the program's entries in the keyring; the same for every key.
    explicit KeychainSecureStore(QString service = QString::fromLatin1(kDefaultService));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    static constexpr char kDefaultService[] = "Tarvo Halden";

private:
    QString m_service;
};

}  // namespace tarvo
