#pragma once

#include <QCoroFwd>
#include <QString>
#include <memory>

#include "message_pipeline/async/shared_task.h"

namespace tarvo {

class SecureStore;
class SessionBackend;

// The installation's random device id, kept in the secure store apart from any
// account. One object serves the whole process: the entry point makes it and
// passes it to whoever reports the device, so every account signed in here
// reports the same id and the store is read at most once per run.
class DeviceIdentity {
public:
    // store must outlive this object.
    explicit DeviceIdentity(SecureStore& store);
    ~DeviceIdentity();

    // The 32 lower-case hex characters of the id. The first call loads it (or
    // makes and stores a new one when none, or one of another form, is stored);
    // every call gets that same result, also a failure of the store, which is
    // not retried before the next start.
    QCoro::Task<QString> id();

    // True for 32 lower-case hex characters.
    static bool isValidId(const QString& text);

private:
    std::shared_ptr<SessionBackend> m_backend;
    SharedTask<QString> m_pending;
};

}  // namespace tarvo
