#pragma once

#include <QCoroTask>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace tarvo {

class CompletionAwaiter;

// A one-shot signal shared by value: every copy sees the same state. Completing
// it wakes every awaiter once; awaiting a completed one does not suspend.
// Waiters resume from the event loop, never inside complete(), so a long line
// of waiters cannot grow the stack and complete() never re-enters its caller.
class Completion {
public:
    Completion();

    void complete();
    bool isCompleted() const;

    // Runs callback (from the event loop) once this completes; at once, queued,
    // when it already has.
    void onComplete(std::function<void()> callback) const;

    // Awaitable that resumes once this completes.
    CompletionAwaiter wait() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

class CompletionAwaiter {
public:
    explicit CompletionAwaiter(Completion completion) : m_completion(std::move(completion)) {}
    bool await_ready() const noexcept { return m_completion.isCompleted(); }
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}

private:
    Completion m_completion;
};

inline CompletionAwaiter Completion::wait() const {
    return CompletionAwaiter(*this);
}

}  // namespace tarvo
