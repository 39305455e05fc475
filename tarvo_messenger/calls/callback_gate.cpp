#include "tarvo_messenger/calls/callback_gate.h"

#include <QMetaObject>

namespace tarvo {

std::shared_ptr<CallbackGate> CallbackGate::create(QObject* receiver) {
    return std::shared_ptr<CallbackGate>(new CallbackGate(receiver));
}

void CallbackGate::post(std::function<void()> callback) {
    // Posting under the lock: close() cannot finish, and so the receiver
    // cannot be destroyed, while its pointer is in use here.
    std::lock_guard lock(m_mutex);
    if (!m_open) return;
    QMetaObject::invokeMethod(
        m_receiver,
        [gate = shared_from_this(), callback = std::move(callback)] {
            if (gate->isOpen()) callback();
        },
        Qt::QueuedConnection);
}

void CallbackGate::close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
}

bool CallbackGate::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

}  // namespace tarvo
