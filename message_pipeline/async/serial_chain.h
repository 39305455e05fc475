#pragma once

#include <QCoroTask>
#include <functional>
#include <type_traits>

#include "message_pipeline/async/completion.h"

namespace tarvo {

// Runs operations one after the other: each starts once the previous one has
// finished, successfully or not. Each result or failure reaches only its own
// caller; the chain itself never fails. The order is fixed when run() is
// called, not when its task is first awaited.
class SerialChain {
public:
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation) {
        Completion mine;
        Completion previous = std::exchange(m_last, mine);
        return runAfter<T>(std::move(previous), std::move(mine), std::move(operation));
    }

    // Completes once every operation queued so far has finished.
    Completion idle() const { return m_last; }

private:
    template <typename T>
    static QCoro::Task<T> runAfter(Completion previous, Completion mine, std::function<QCoro::Task<T>()> operation) {
        co_await previous.wait();
        struct Finish {
            Completion completion;
            ~Finish() { completion.complete(); }
        } finish{mine};
        if constexpr (std::is_void_v<T>) {
            co_await operation();
        } else {
            T result = co_await operation();
            co_return result;
        }
    }

    Completion m_last = completedCompletion();

    static Completion completedCompletion() {
        Completion done;
        done.complete();
        return done;
    }
};

}  // namespace tarvo
