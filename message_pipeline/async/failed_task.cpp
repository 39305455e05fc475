/*
 * Turns a stored exception into a void task that fails with it.
 */
#include "message_pipeline/async/failed_task.h"

namespace tarvo {

template <>
QCoro::Task<void> failedTask<void>(std::exception_ptr error) {
    co_await std::suspend_never{};
    std::rethrow_exception(error);
}

}  // namespace tarvo
