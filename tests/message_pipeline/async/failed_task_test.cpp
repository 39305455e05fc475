#include "message_pipeline/async/failed_task.h"

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <typeinfo>

#include "message_pipeline/errors.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Awaits a typed task and drops its value, so that every case is a void task.
template <typename T>
QCoro::Task<void> awaitOnly(QCoro::Task<T> task) {
    co_await std::move(task);
}

// Made at once, awaited later: the failure must wait in the task, whatever its type.
TEST(FailedTask, ThrowsTheGivenExceptionOnlyWhenAwaited) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>()> make;
        const std::type_info& type;
        QString text;
    };
    const Case cases[] = {
        {"void from an object", [] { return failedTask(ArgumentError("Unknown chat flag")); }, typeid(ArgumentError),
         u"Unknown chat flag"_s},
        {"int from an object", [] { return awaitOnly(failedTask<int>(StateError("no"))); }, typeid(StateError),
         u"no"_s},
        {"text from an exception_ptr",
         [] { return awaitOnly(failedTask<QString>(std::make_exception_ptr(ClosedError()))); }, typeid(ClosedError),
         u"Owner closed"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QCoro::Task<void>> task;
        ASSERT_NO_THROW(task.emplace(c.make()));
        try {
            test::await(std::move(*task));
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_EQ(typeid(e), c.type);
            EXPECT_EQ(e.message(), c.text);
        }
    }
}

}  // namespace
}  // namespace tarvo
