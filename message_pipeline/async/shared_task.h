#pragma once

#include <QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "message_pipeline/async/completion.h"

namespace tarvo {

// A task that any number of callers may await, before or after it finished.
// Each awaiter gets a copy of the result, or the stored failure re-thrown.
// Used for single-flight work and for caches of futures.
template <typename T>
class SharedTask {
public:
    SharedTask() = default;
    explicit SharedTask(QCoro::Task<T> task) : m_state(std::make_shared<State>()) { drive(std::move(task), m_state); }

    bool isValid() const { return m_state != nullptr; }
    bool isFinished() const { return m_state && m_state->done.isCompleted(); }
    bool hasFailed() const { return isFinished() && m_state->error != nullptr; }

    // Awaits the result; valid tasks only.
    QCoro::Task<T> get() const { return await(m_state); }

private:
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State {
        Completion done;
        std::optional<Value> value;
        std::exception_ptr error;
    };

    static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->value.emplace(true);
            } else {
                T value = co_await task;
                state->value.emplace(std::move(value));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done.complete();
    }

    static QCoro::Task<T> await(std::shared_ptr<State> state) {
        co_await state->done.wait();
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) {
            // A copy: co_return of a non-const lvalue would move the shared
            // value out (QCoro picks its forwarding overload), leaving later
            // awaiters an empty one.
            T copy = *state->value;
            co_return copy;
        }
    }

    std::shared_ptr<State> m_state;
};

namespace detail {
template <typename T>
QCoro::Task<void> completeWhenFinished(SharedTask<T> task, Completion done) {
    try {
        co_await task.get();
    } catch (...) {
        // The failure stays stored in task and reaches whoever awaits it.
    }
    done.complete();
}
}  // namespace detail

// Awaits task or cancel, whichever comes first. Cancelled: empty optional (the
// task runs on and its result is dropped). A failure of the task is re-thrown.
template <typename T>
QCoro::Task<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>> raceCancel(QCoro::Task<T> task,
                                                                                      Completion cancel) {
    SharedTask<T> shared(std::move(task));
    Completion first;
    cancel.onComplete([first]() mutable { first.complete(); });
    detail::completeWhenFinished(shared, first);
    co_await first.wait();
    if (!shared.isFinished()) co_return std::nullopt;
    if constexpr (std::is_void_v<T>) {
        co_await shared.get();
        co_return true;
    } else {
        T value = co_await shared.get();
        co_return value;
    }
}

}  // namespace tarvo
