#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

#include "tarvo_messenger/calls/callback_gate.h"

namespace tarvo::test {
namespace {

// What a receiver's callback touched, kept outside the receiver so that a
// late call is seen rather than writing to freed memory.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<bool> onQtThread{true};
};

class Receiver : public QObject {
public:
    explicit Receiver(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)), m_gate(CallbackGate::create(this)) {}
    ~Receiver() override { m_gate->close(); }

    std::shared_ptr<CallbackGate> gate() const { return m_gate; }
    void hit() {
        ++m_seen->calls;
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) m_seen->onQtThread = false;
    }

private:
    std::shared_ptr<Seen> m_seen;
    std::shared_ptr<CallbackGate> m_gate;
};

void postFromThread(const std::shared_ptr<CallbackGate>& gate, Receiver* receiver, int count) {
    std::thread thread([gate, receiver, count] {
        for (int i = 0; i < count; ++i) gate->post([receiver] { receiver->hit(); });
    });
    thread.join();
}

TEST(CallbackGate, DeliversForeignThreadCallbacksOnTheQtThread) {
    auto seen = std::make_shared<Seen>();
    Receiver receiver(seen);
    postFromThread(receiver.gate(), &receiver, 3);
    EXPECT_EQ(seen->calls, 0);  // nothing runs inside post
    QCoreApplication::processEvents();
    EXPECT_EQ(seen->calls, 3);
    EXPECT_TRUE(seen->onQtThread);
}

TEST(CallbackGate, NothingRunsOnceClosedNotEvenWhatWasAlreadyPosted) {
    auto seen = std::make_shared<Seen>();
    auto receiver = std::make_unique<Receiver>(seen);
    std::shared_ptr<CallbackGate> gate = receiver->gate();
    postFromThread(gate, receiver.get(), 2);
    gate->close();
    postFromThread(gate, receiver.get(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen->calls, 0);
    EXPECT_FALSE(gate->isOpen());
}

TEST(CallbackGate, ReceiverDestroyedWhileCallbacksArePending) {
    auto seen = std::make_shared<Seen>();
    auto receiver = std::make_unique<Receiver>(seen);
    std::shared_ptr<CallbackGate> gate = receiver->gate();
    Receiver* raw = receiver.get();
    // A thread that keeps posting while the receiver dies under it.
    std::atomic<bool> stop{false};
    std::thread thread([gate, raw, &stop] {
        while (!stop) gate->post([raw] { raw->hit(); });
    });
    QThread::msleep(5);
    receiver.reset();
    stop = true;
    thread.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen->calls, 0);
    gate->post([] { FAIL() << "posted after close"; });
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tarvo::test
