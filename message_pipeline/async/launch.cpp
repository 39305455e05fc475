#include "message_pipeline/async/launch.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

namespace tarvo {

namespace {

void report(const std::function<void(std::exception_ptr)>& onFailure, std::exception_ptr error) noexcept {
    onFailure(std::move(error));
}

QCoro::Task<void> drive(QPointer<QObject> owner, QCoro::Task<void> task,
                        std::function<void(std::exception_ptr)> onFailure) {
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    // An owner that is gone has nobody left to tell; the failure ends here.
    if (error && owner && onFailure) report(onFailure, std::move(error));
}

}  // namespace

void launch(QObject* owner, QCoro::Task<void> task, std::function<void(std::exception_ptr)> onFailure) {
    // Not awaited on purpose: drive() keeps the task alive until it finishes.
    drive(QPointer<QObject>(owner), std::move(task), std::move(onFailure));
}

}  // namespace tarvo
