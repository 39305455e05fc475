/*
 * Covers three ways of handling tasks: SerialChain runs queued operations one after another,
 * SharedTask lets many awaiters use one run, and raceCancel ends a wait when either the task or a
 * Completion is done first. Small coroutines write to a log or count their starts, so the tests
 * can tell the order and number of runs from the results.
 */
#include "message_pipeline/async/serial_chain.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <stdexcept>
#include <vector>

#include "message_pipeline/async/shared_task.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// Start and finish are logged with opposite signs so that overlap is visible: steps 1 and 2
// running together would give -1, -2 where the test expects -1, 1, -2.
QCoro::Task<int> step(std::vector<int>* log, int value, std::chrono::milliseconds delay, bool fail) {
    log->push_back(-value);  // started
    co_await test::sleepFor(delay);
    log->push_back(value);  // finished
    if (fail) throw std::runtime_error("step failed");
    co_return value;
}

QCoro::Task<std::vector<int>> runChain(SerialChain* chain, std::vector<int>* log, bool* secondFailed) {
    // Queued at once; a slow first step must still finish before the second starts.
    auto a = chain->run<int>([log] { return step(log, 1, 30ms, false); });
    auto b = chain->run<int>([log] { return step(log, 2, 0ms, true); });
    auto c = chain->run<int>([log] { return step(log, 3, 0ms, false); });
    std::vector<int> results;
    results.push_back(co_await a);
    try {
        co_await b;
    } catch (const std::runtime_error&) {
        *secondFailed = true;
    }
    // The third result is awaited after the second has failed, which shows that the chain went on.
    // The results are therefore {1, 3}, with nothing stored for step 2.
    results.push_back(co_await c);
    co_return results;
}

TEST(SerialChain, RunsInOrderAndAFailureStopsNothing) {
    SerialChain chain;
    std::vector<int> log;
    bool secondFailed = false;
    auto results = test::await(runChain(&chain, &log, &secondFailed));
    EXPECT_EQ(results, (std::vector<int>{1, 3}));
    EXPECT_TRUE(secondFailed);
    EXPECT_EQ(log, (std::vector<int>{-1, 1, -2, 2, -3, 3}));
}

QCoro::Task<int> counted(int* calls, std::chrono::milliseconds delay, bool fail) {
    // Counted before the first suspension, so a run that later fails is counted as well.
    ++*calls;
    co_await test::sleepFor(delay);
    if (fail) throw std::runtime_error("boom");
    co_return 42;
}

// The first await waits for the run and the second finds it finished. Both must give 42, hence the
// 84 expected by the test.
QCoro::Task<int> sum(SharedTask<int> task) {
    int first = co_await task.get();
    int second = co_await task.get();
    co_return first + second;
}

TEST(SharedTask, ManyAwaitersEarlyAndLateShareOneRun) {
    int calls = 0;
    SharedTask<int> task(counted(&calls, 10ms, false));
    EXPECT_EQ(test::await(sum(task)), 84);
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(test::await(task.get()), 42);  // after completion
    EXPECT_EQ(calls, 1);
}

QCoro::Task<std::string> text() {
    // Long enough that common string implementations store it on the heap, where moving it out
    // leaves an empty string behind. A second awaiter would then fail the comparison.
    co_return std::string(64, 'x');
}

TEST(SharedTask, EveryAwaiterGetsTheWholeValueNotAMovedOutOne) {
    SharedTask<std::string> task(text());
    const std::string expected(64, 'x');
    EXPECT_EQ(test::await(task.get()), expected);
    EXPECT_EQ(test::await(task.get()), expected);
}

TEST(SharedTask, StoredFailureReachesEveryAwaiter) {
    int calls = 0;
    SharedTask<int> task(counted(&calls, 5ms, true));
    EXPECT_THROW(test::await(task.get()), std::runtime_error);
    // The task has already failed by now, so this await has to get the stored exception without a
    // second run.
    EXPECT_THROW(test::await(task.get()), std::runtime_error);
    EXPECT_TRUE(task.hasFailed());
    EXPECT_EQ(calls, 1);
}

TEST(RaceCancel, CancelWinsOrTaskWins) {
    int calls = 0;
    Completion cancel;
    // The lambda completes its own copy of the Completion, and the race below must notice that
    // through cancel. It is mutable because captured copies are otherwise const.
    QTimer::singleShot(5ms, [cancel]() mutable { cancel.complete(); });
    // The cancel comes after 5 ms and the task needs 200 ms, so the race ends with an empty
    // optional.
    auto cancelled = test::await(raceCancel(counted(&calls, 200ms, false), cancel));
    EXPECT_FALSE(cancelled.has_value());

    // Nothing completes this one, so only the task can end the two races that use it.
    Completion never;
    auto finished = test::await(raceCancel(counted(&calls, 5ms, false), never));
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(*finished, 42);

    // A failing task must throw out of the race; an empty optional would look like a cancel.
    EXPECT_THROW(test::await(raceCancel(counted(&calls, 5ms, true), never)), std::runtime_error);
}

}  // namespace
}  // namespace tarvo
