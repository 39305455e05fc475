#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>

#include "message_pipeline/async/completion.h"
#include "message_pipeline/async/failed_task.h"
#include "message_pipeline/async/serial_chain.h"
#include "message_pipeline/errors.h"

namespace tarvo {

// A SerialChain that belongs to a QObject: an operation whose turn comes after
// its owner is gone fails with ClosedError instead of running. The operation
// may therefore capture the owner's this; after its own waits it still checks
// the owner itself.
class GuardedChain {
public:
    explicit GuardedChain(QObject* owner);

    // Queues operation behind every earlier one; see SerialChain::run.
    // Throws ClosedError when the owner is gone by the operation's turn.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation) {
        QPointer<QObject> owner = m_owner;
        return m_chain.run<T>([owner, operation = std::move(operation)]() -> QCoro::Task<T> {
            if (!owner) return failedTask<T>(ClosedError());
            return operation();
        });
    }

    // Completes once every operation queued so far has finished.
    Completion idle() const;

private:
    QPointer<QObject> m_owner;
    SerialChain m_chain;
};

}  // namespace tarvo
