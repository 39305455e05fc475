#pragma once

#include <QCoroTask>
#include <functional>

#include "message_pipeline/async/shared_task.h"

namespace tarvo {

// One operation at a time, shared by everyone who asks while it runs: a call
// during a running operation gets that operation's result or failure; the
// slot empties once it finishes, successfully or not, so the next call starts
// anew. For polls and fetches; never hand-write an in-flight flag.
template <typename T>
class SingleFlight {
public:
    // The running operation's task, or start()'s, which then becomes the running one.
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> start) {
        if (!isRunning()) m_running = SharedTask<T>(start());
        return m_running.get();
    }

    // True from run() until its operation has finished.
    bool isRunning() const { return m_running.isValid() && !m_running.isFinished(); }

    // Awaits the running operation, passing its failure on; done at once when none runs.
    QCoro::Task<void> awaitRunning() const { return awaitShared(isRunning() ? m_running : SharedTask<T>()); }

private:
    static QCoro::Task<void> awaitShared(SharedTask<T> running) {
        if (!running.isValid()) co_return;
        co_await running.get();
    }

    SharedTask<T> m_running;
};

}  // namespace tarvo
