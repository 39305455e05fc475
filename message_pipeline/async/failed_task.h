#pragma once

#include <QCoroTask>
#include <coroutine>
#include <exception>

namespace tarvo {

// A task that throws error when awaited: lets a call refused before its work
// starts fail in its task, like every later failure, instead of at the call.
template <typename T = void>
QCoro::Task<T> failedTask(std::exception_ptr error);

template <>
QCoro::Task<void> failedTask<void>(std::exception_ptr error);

// The same for an exception object, e.g. failedTask(ArgumentError("Unknown chat flag")).
template <typename T = void, typename E>
QCoro::Task<T> failedTask(E error) {
    return failedTask<T>(std::make_exception_ptr(std::move(error)));
}

template <typename T>
QCoro::Task<T> failedTask(std::exception_ptr error) {
    // Makes this a coroutine, so the throw lands in the task, not in the caller.
    co_await std::suspend_never{};
    std::rethrow_exception(error);
}

}  // namespace tarvo
