#pragma once

#include <QCoroTask>
#include <exception>
#include <functional>

class QObject;

namespace tarvo {

// Starts task without awaiting it: the only way a slot or timer starts work.
// A failure reaches onFailure only while owner still lives, and no exception
// ever leaves. onFailure must not throw (a throw there ends the program); it
// may be empty only for work that never fails.
void launch(QObject* owner, QCoro::Task<void> task, std::function<void(std::exception_ptr)> onFailure);

// The same with a member of owner as the failure handler:
// launch(this, sendTask(text), &ChatScreenController::showFailure).
template <typename Owner>
void launch(Owner* owner, QCoro::Task<void> task, void (Owner::*onFailure)(std::exception_ptr)) {
    // owner is called only while it lives, so the raw pointer never dangles.
    launch(static_cast<QObject*>(owner), std::move(task),
           [owner, onFailure](std::exception_ptr error) { (owner->*onFailure)(std::move(error)); });
}

}  // namespace tarvo
