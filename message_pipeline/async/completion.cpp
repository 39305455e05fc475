/*
 * Keeps a completed flag and a list of waiting callbacks in state shared by all copies. Callbacks
 * registered early wait in the list until complete() posts them; later ones are posted at once.
 * Coroutines wait through the same path, with a callback that resumes their handle.
 */
#include "message_pipeline/async/completion.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tarvo {

struct Completion::State {
    bool completed = false;
    std::vector<std::function<void()>> callbacks;
};

namespace {

void post(std::function<void()> callback) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(callback), Qt::QueuedConnection);
}

}  // namespace

Completion::Completion() : m_state(std::make_shared<State>()) {}

void Completion::complete() {
    // A second call returns here, so no callback is posted twice.
    if (m_state->completed) return;
    m_state->completed = true;
    auto callbacks = std::move(m_state->callbacks);
    m_state->callbacks.clear();
    for (auto& callback : callbacks) post(std::move(callback));
}

bool Completion::isCompleted() const {
    return m_state->completed;
}

void Completion::onComplete(std::function<void()> callback) const {
    if (m_state->completed) {
        post(std::move(callback));
    } else {
        m_state->callbacks.push_back(std::move(callback));
    }
}

void CompletionAwaiter::await_suspend(std::coroutine_handle<> handle) const {
    m_completion.onComplete([handle] { handle.resume(); });
}

}  // namespace tarvo
