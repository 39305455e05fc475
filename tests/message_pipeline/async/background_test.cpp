/*
 * Runs work through runOnWorker and records two threads on the way: the one that executed the work
 * and the one where the awaiting coroutine continued. The run and runVoid coroutines turn each
 * kind of result into text, so one table can cover a value, a move-only value, no value and an
 * exception. The test then compares the recorded threads with its own.
 */
#include "message_pipeline/async/background.h"

#include <gtest/gtest.h>

#include <QThread>
#include <functional>
#include <memory>

#include "message_pipeline/errors.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Held by shared_ptr in both the work lambda and the awaiting coroutine, so either can write its
// field however long the other lives.
struct Seen {
    QThread* worker = nullptr;   // where the work ran
    QThread* resumed = nullptr;  // where the caller went on
};

// Runs work through runOnWorker<T> and returns what it produced as text.
template <typename T>
QCoro::Task<QString> run(std::function<T()> work, std::function<QString(T&)> show, std::shared_ptr<Seen> seen) {
    QCoro::Task<T> running = runOnWorker<T>(std::move(work));
    T value = co_await std::move(running);
    // Reached only when the await returned a value. If the work throws, the exception leaves the
    // coroutine first and resumed stays null, which is why the failure row does not check it.
    seen->resumed = QThread::currentThread();
    co_return show(value);
}

QCoro::Task<QString> runVoid(std::function<void()> work, std::shared_ptr<Seen> seen) {
    QCoro::Task<void> running = runOnWorker<void>(std::move(work));
    co_await std::move(running);
    seen->resumed = QThread::currentThread();
    co_return u"done"_s;
}

TEST(RunOnWorker, RunsOffTheCallersThreadAndBringsTheResultOrFailureBack) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<QString>(std::shared_ptr<Seen>)> start;
        QString result;  // empty: fails with StateError("worker failed")
    };
    const Case cases[] = {
        {"a value",
         [](std::shared_ptr<Seen> seen) {
             return run<int>(
                 [seen] {
                     seen->worker = QThread::currentThread();
                     return 6 * 7;
                 },
                 [](int& value) { return QString::number(value); }, seen);
         },
         u"42"_s},
        {"a move-only value",
         [](std::shared_ptr<Seen> seen) {
             // A unique_ptr cannot be copied, so this row needs the result to be moved all the way
             // from the worker to the caller. For the same reason show takes its argument by
             // reference.
             return run<std::unique_ptr<QString>>(
                 [seen] {
                     seen->worker = QThread::currentThread();
                     return std::make_unique<QString>(u"moved"_s);
                 },
                 [](std::unique_ptr<QString>& value) { return *value; }, seen);
         },
         u"moved"_s},
        {"nothing",
         [](std::shared_ptr<Seen> seen) { return runVoid([seen] { seen->worker = QThread::currentThread(); }, seen); },
         u"done"_s},
        {"a failure",
         [](std::shared_ptr<Seen> seen) {
             // The lambda only throws, so without the explicit int its return type would be void
             // and it would not fit std::function<int()>.
             return run<int>(
                 [seen]() -> int {
                     seen->worker = QThread::currentThread();
                     throw StateError("worker failed");
                 },
                 [](int& value) { return QString::number(value); }, seen);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = std::make_shared<Seen>();
        if (c.result.isEmpty()) {
            EXPECT_THROW(test::await(c.start(seen)), StateError);
        } else {
            EXPECT_EQ(test::await(c.start(seen)), c.result);
            EXPECT_EQ(seen->resumed, QThread::currentThread());
        }
        // Checked first because a null worker also differs from the current thread: the next check
        // alone would pass even if the work had never run.
        ASSERT_NE(seen->worker, nullptr);
        EXPECT_NE(seen->worker, QThread::currentThread());
    }
}

}  // namespace
}  // namespace tarvo
