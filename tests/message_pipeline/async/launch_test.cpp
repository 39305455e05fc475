/*
 * Launches a short task under an owner object, once with a member function and once with a lambda
 * as failure handler. The table combines success or failure with an owner that lives or is
 * destroyed early. Both handlers must record the failure only when the task failed and the owner
 * is still there.
 */
#include "message_pipeline/async/launch.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <stdexcept>

#include "message_pipeline/errors.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// The sleep delays the failure until launch has returned and the test has had time to destroy the
// owner.
QCoro::Task<void> work(bool fail) {
    co_await test::sleepFor(5ms);
    if (fail) throw StateError("send failed");
}

// An owner that reports through a member, as a screen controller does.
class Screen : public QObject {
public:
    // An exception_ptr gives no direct access to its exception, so it is rethrown and caught by
    // type to get at the message.
    void showFailure(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            failures.append(e.message());
        }
    }
    QStringList failures;
};

TEST(Launch, AFailureReachesOnlyALiveOwnerAndNothingEscapes) {
    struct Case {
        const char* name;
        bool fail;
        bool ownerGoes;
        QStringList failures;
    };
    const Case cases[] = {
        {"success, owner lives", false, false, {}},
        {"failure, owner lives", true, false, {QStringLiteral("send failed")}},
        {"failure, owner gone", true, true, {}},
        {"success, owner gone", false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_unique<Screen>();
        QStringList viaFunction;
        launch(screen.get(), work(c.fail), &Screen::showFailure);
        // The list is captured by reference and outlives the screen. In the rows where the owner
        // goes, it would show a handler that was called regardless.
        launch(screen.get(), work(c.fail), [&viaFunction](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const Error& e) {
                viaFunction.append(e.message());
            }
        });
        QStringList viaMember;
        if (c.ownerGoes) {
            // Nothing has been awaited since the launches, so both tasks are still in their 5 ms
            // sleep when the owner is destroyed.
            screen.reset();
        }
        test::await(test::sleepFor(30ms));  // both tasks finish
        // The member's list is read only while the screen exists; otherwise viaMember stays empty,
        // as those rows expect.
        if (screen) viaMember = screen->failures;
        EXPECT_EQ(viaMember, c.failures);
        EXPECT_EQ(viaFunction, c.failures);
    }
}

}  // namespace
}  // namespace tarvo
