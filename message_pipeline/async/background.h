#pragma once

#include <QCoroFwd>
#include <functional>

namespace tarvo {

// Runs work on Qt's thread pool, so the user interface keeps running while it
// does. The task completes on the caller's thread and rethrows what work threw.
// work runs to its end even when nobody awaits the task any more: hand it what
// it touches by value or shared pointer, never by reference.
QCoro::Task<void> runInBackground(std::function<void()> work);

}  // namespace tarvo
