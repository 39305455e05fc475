/*
 * Each call notes itself in m_calls, waits at the gate and then runs against m_inner; release()
 * opens the gate for good and queues the waiting coroutines.
 */
#include "tests/support/gated_secure_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <utility>

namespace tarvo::test {

QCoro::Task<std::optional<QString>> GatedSecureStore::read(QString key) {
    m_calls.push_back(QStringLiteral("read:") + key);
    co_await Gate{*this};
    co_return co_await m_inner.read(key);
}

QCoro::Task<void> GatedSecureStore::write(QString key, QString value) {
    m_calls.push_back(QStringLiteral("write:") + key);
    co_await Gate{*this};
    co_await m_inner.write(key, value);
}

QCoro::Task<void> GatedSecureStore::remove(QString key) {
    m_calls.push_back(QStringLiteral("remove:") + key);
    co_await Gate{*this};
    co_await m_inner.remove(key);
}

void GatedSecureStore::release() {
    // Set first, so that later calls skip the gate. The exchange empties the list, so a second
    // release() resumes no coroutine twice.
    m_open = true;
    // Resumed from the event loop, as a real store's answer arrives, never
    // inside the test's own call.
    for (std::coroutine_handle<> waiter : std::exchange(m_waiting, {})) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

}  // namespace tarvo::test
