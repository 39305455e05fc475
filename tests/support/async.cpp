/*
 * Turns a void task's failure into a returned Outcome, which await() can rethrow after its event
 * loop ends, and offers a delay built on QTimer.
 */
#include "tests/support/async.h"

#include <QCoroTimer>
#include <QTimer>

namespace tarvo::test {

namespace detail {
QCoro::Task<Outcome> captureVoid(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}
}  // namespace detail

QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

}  // namespace tarvo::test
