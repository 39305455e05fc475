#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo {

// Runs work on Qt's thread pool, so the user interface keeps running while it
// does, and returns its result. The task completes on the caller's thread and
// rethrows what work threw. work runs to its end even when nobody awaits the
// task any more: hand it what it touches by value or shared pointer, never by
// reference.
template <typename T>
QCoro::Task<T> runOnWorker(std::function<T()> work);

template <>
QCoro::Task<void> runOnWorker<void>(std::function<void()> work);

template <typename T>
QCoro::Task<T> runOnWorker(std::function<T()> work) {
    // Filled on the worker, read here only after the worker has finished.
    auto result = std::make_shared<std::optional<T>>();
    std::function<void()> filling = [work = std::move(work), result] { result->emplace(work()); };
    QCoro::Task<void> running = runOnWorker<void>(std::move(filling));
    co_await std::move(running);
    T value = std::move(**result);
    co_return value;
}

}  // namespace tarvo
