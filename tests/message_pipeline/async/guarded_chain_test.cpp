/*
 * Queues three operations on a GuardedChain and destroys the chain's owner at a chosen moment:
 * never, while the first runs, or before anything is queued. A shared log shows which operations
 * ran to their end, and a list of flags shows which ones failed with ClosedError.
 */
#include "message_pipeline/async/guarded_chain.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <vector>

#include "message_pipeline/errors.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

enum class OwnerGoes { Never, WhileTheFirstRuns, BeforeAnything };

// Logs only after the sleep, so a number in the log means that the step finished, not merely that
// it began.
QCoro::Task<void> step(std::vector<int>* log, int value) {
    co_await test::sleepFor(10ms);
    log->push_back(value);
}

// Outcome per queued operation: true when it failed with ClosedError.
QCoro::Task<std::vector<bool>> runThree(GuardedChain* chain, std::vector<int>* log, OwnerGoes goes,
                                        std::unique_ptr<QObject>* owner) {
    if (goes == OwnerGoes::BeforeAnything) owner->reset();
    std::vector<QCoro::Task<void>> tasks;
    // All three are queued before any is awaited, so the second and third are still waiting for
    // their turn when the owner goes.
    for (int i = 1; i <= 3; ++i) tasks.push_back(chain->run<void>([log, i] { return step(log, i); }));
    // There is no co_await between the queueing and this reset, so the first step's 10 ms sleep
    // cannot have ended yet.
    if (goes == OwnerGoes::WhileTheFirstRuns) owner->reset();
    std::vector<bool> closed;
    for (auto& task : tasks) {
        try {
            co_await std::move(task);
            closed.push_back(false);
        } catch (const ClosedError&) {
            closed.push_back(true);
        }
    }
    co_return closed;
}

TEST(GuardedChain, AnOperationWhoseTurnComesAfterItsOwnerFailsWithoutRunning) {
    struct Case {
        const char* name;
        OwnerGoes goes;
        std::vector<int> ran;
        std::vector<bool> closed;
    };
    const Case cases[] = {
        {"owner stays", OwnerGoes::Never, {1, 2, 3}, {false, false, false}},
        // The running one finishes (its own checks are its business); the queued ones never start.
        {"owner goes while the first runs", OwnerGoes::WhileTheFirstRuns, {1}, {false, true, true}},
        {"owner gone before anything", OwnerGoes::BeforeAnything, {}, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The coroutine gets a pointer to this unique_ptr, which lets it destroy the owner between
        // two of its own steps.
        auto owner = std::make_unique<QObject>();
        GuardedChain chain(owner.get());
        std::vector<int> log;
        EXPECT_EQ(test::await(runThree(&chain, &log, c.goes, &owner)), c.closed);
        EXPECT_EQ(log, c.ran);
        // The chain must end up idle even when operations were refused, not only after they ran.
        EXPECT_TRUE(chain.idle().isCompleted());
    }
}

}  // namespace
}  // namespace tarvo
