#pragma once

#include <QCoroTask>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

namespace tarvo::test {

namespace detail {
// QCoro's Task cannot carry an exception_ptr itself, so it travels in a struct.
struct Outcome {
    std::exception_ptr error;
};
// QCoro::waitFor never returns when the task throws; this carries the failure out.
template <typename T>
QCoro::Task<Outcome> capture(QCoro::Task<T> task, std::optional<T>* result) {
    try {
        T value = co_await task;
        result->emplace(std::move(value));
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}
QCoro::Task<Outcome> captureVoid(QCoro::Task<void> task);
}  // namespace detail

// Runs the task to completion on a nested Qt event loop; returns its result or
// re-throws its failure.
template <typename T>
T await(QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        auto outcome = QCoro::waitFor(detail::captureVoid(std::move(task)));
        if (outcome.error) std::rethrow_exception(outcome.error);
    } else {
        std::optional<T> result;
        auto outcome = QCoro::waitFor(detail::capture(std::move(task), &result));
        if (outcome.error) std::rethrow_exception(outcome.error);
        return std::move(*result);
    }
}

// A coroutine that finishes after the given delay (drives ordering in tests).
QCoro::Task<void> sleepFor(std::chrono::milliseconds delay);

}  // namespace tarvo::test
