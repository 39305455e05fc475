#include "message_pipeline/async/background.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

namespace tarvo {

template <>
QCoro::Task<void> runOnWorker<void>(std::function<void()> work) {
    // QFuture carries only QException failures across threads; everything
    // else travels as an exception_ptr.
    QFuture<std::exception_ptr> future = QtConcurrent::run([work = std::move(work)]() -> std::exception_ptr {
        try {
            work();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
    const std::exception_ptr error = co_await future;
    if (error) std::rethrow_exception(error);
}

}  // namespace tarvo
