#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace tarvo {

// Carries callbacks from foreign threads (GStreamer's streaming threads and
// promise callbacks) to the Qt thread of one receiver, and stops them for good
// once the receiver closes it. Share it by std::shared_ptr with every
// callback's user data, so it outlives whatever still holds it.
class CallbackGate : public std::enable_shared_from_this<CallbackGate> {
public:
    // receiver's thread runs the callbacks; it must call close() before it dies.
    static std::shared_ptr<CallbackGate> create(QObject* receiver);

    // Any thread: runs callback later on the receiver's thread unless the gate
    // is closed by then. Dropped once closed.
    void post(std::function<void()> callback);
    // The receiver's thread: no callback runs after this returns, not even one
    // already posted.
    void close();
    bool isOpen() const;

private:
    explicit CallbackGate(QObject* receiver) : m_receiver(receiver) {}

    mutable std::mutex m_mutex;
    QObject* m_receiver;
    bool m_open = true;
};

}  // namespace tarvo
