/*
 * Starts operations through a SingleFlight and checks that calls made during a run share its
 * outcome, while a call made afterwards starts a new run. Each operation returns its own start
 * number, so equal results reveal a shared run. The second test covers awaitRunning(), which waits
 * for a current run without starting one.
 */
#include "message_pipeline/async/single_flight.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

QCoro::Task<int> operation(int* starts, bool fail) {
    // The number is taken before the sleep, so a later start cannot change what this run returns.
    const int number = ++*starts;
    co_await test::sleepFor(10ms);
    if (fail) throw std::runtime_error("fetch failed");
    co_return number;
}

// Each caller's result: the operation's number, or -1 for its failure.
QCoro::Task<int> outcome(QCoro::Task<int> task) {
    try {
        const int value = co_await std::move(task);
        co_return value;
    } catch (const std::runtime_error&) {
        co_return -1;
    }
}

TEST(SingleFlight, CallersDuringARunShareItAndTheSlotEmptiesEitherWay) {
    struct Case {
        const char* name;
        bool firstFails;
        std::vector<int> duringRun;  // the first two callers, both asking while one run is under way
        int afterwards;              // a caller once that run finished
        int starts;
    };
    const Case cases[] = {
        {"success is shared, the next call starts anew", false, {1, 1}, 2, 2},
        {"failure is shared, the next call starts anew", true, {-1, -1}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleFlight<int> flight;
        int starts = 0;
        bool fail = c.firstFails;
        // Reads fail at the moment a run starts and passes it on by value. Changing the variable
        // later affects the next run only.
        const auto start = [&starts, &fail] { return operation(&starts, fail); };
        QCoro::Task<int> first = flight.run(start);
        EXPECT_TRUE(flight.isRunning());
        // The first run is still asleep, so this call must join it and leave starts at 1.
        QCoro::Task<int> second = flight.run(start);
        std::vector<int> during{test::await(outcome(std::move(first))), test::await(outcome(std::move(second)))};
        EXPECT_EQ(during, c.duringRun);
        EXPECT_FALSE(flight.isRunning());

        fail = false;
        // The failed run was counted too, so this one is number 2 in both rows: the slot has
        // emptied and the old result is not reused.
        EXPECT_EQ(test::await(outcome(flight.run(start))), c.afterwards);
        EXPECT_EQ(starts, c.starts);
    }
}

TEST(SingleFlight, AwaitRunningWaitsForTheRunningOneAndPassesItsFailureOn) {
    SingleFlight<int> flight;
    int starts = 0;
    // With nothing running, the wait has to end by itself and without an exception.
    EXPECT_NO_THROW(test::await(flight.awaitRunning()));  // none runs

    QCoro::Task<int> failing = flight.run([&starts] { return operation(&starts, true); });
    EXPECT_THROW(test::await(flight.awaitRunning()), std::runtime_error);
    EXPECT_FALSE(flight.isRunning());
    // The failure was already seen through awaitRunning(), yet the caller that started the run
    // must still receive it from its own task.
    EXPECT_THROW(test::await(std::move(failing)), std::runtime_error);
    EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace tarvo
