/*
 * Drives a stack of pages where pushing a page yields a task that ends when the page leaves the
 * stack. A pop hands over its result; replacing, resetting or destroying the navigator ends the
 * task with an invalid QVariant. The awaiting side resumes from the event loop, so events must be
 * processed before a result can be seen.
 */
#include "tarvo_messenger/shell/navigator.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QPointer>
#include <optional>

#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Awaits a push and keeps its result where the test can see it.
QCoro::Task<void> pushAndKeep(Navigator* navigator, QWidget* page, std::optional<QVariant>* result) {
    const QVariant value = co_await navigator->push(page);
    // The outer optional tells "still waiting" from "ended with an invalid value", which a bare
    // QVariant could not.
    result->emplace(value);
}

TEST(NavigatorTest, PushShowsThePageAndPopCompletesItWithTheResult) {
    Navigator navigator;
    auto* home = new QWidget;
    navigator.resetTo(home);
    auto* details = new QWidget;
    std::optional<QVariant> result;
    auto pushing = pushAndKeep(&navigator, details, &result);

    EXPECT_EQ(navigator.current(), details);
    EXPECT_EQ(navigator.depth(), 2);
    EXPECT_FALSE(result);

    QPointer<QWidget> gone(details);
    EXPECT_TRUE(navigator.pop(u"chosen"_s));
    EXPECT_FALSE(result);  // the awaiting side resumes from the event loop
    QCoreApplication::processEvents();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->toString(), u"chosen"_s);
    EXPECT_EQ(navigator.current(), home);
    // The first page stays: the window always shows something.
    EXPECT_FALSE(navigator.pop());
    EXPECT_EQ(navigator.current(), home);
    // Deferred deletions are delivered explicitly here, as processEvents() alone does not run
    // them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone);  // a popped page is deleted
}

TEST(NavigatorTest, ReplaceAndResetCompleteReplacedPagesWithoutAResult) {
    Navigator navigator;
    navigator.resetTo(new QWidget);
    std::optional<QVariant> first;
    std::optional<QVariant> second;
    auto a = pushAndKeep(&navigator, new QWidget, &first);
    auto b = pushAndKeep(&navigator, new QWidget, &second);

    auto* replacement = new QWidget;
    navigator.replace(replacement);
    QCoreApplication::processEvents();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->isValid());
    EXPECT_FALSE(first);
    EXPECT_EQ(navigator.current(), replacement);
    // Home, the first pushed page and the replacement: replacing swaps the top page and keeps the
    // depth.
    EXPECT_EQ(navigator.depth(), 3);

    auto* only = new QWidget;
    navigator.resetTo(only);
    QCoreApplication::processEvents();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isValid());
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigator.current(), only);
}

TEST(NavigatorTest, AnAwaitedPageEndsEmptyWhenTheNavigatorGoes) {
    std::optional<QVariant> result;
    // Declared outside the block so that the coroutine outlives the navigator. After resuming it
    // touches only the result, not the navigator pointer.
    std::optional<QCoro::Task<void>> pushing;
    {
        Navigator navigator;
        navigator.resetTo(new QWidget);
        pushing.emplace(pushAndKeep(&navigator, new QWidget, &result));
    }
    QCoreApplication::processEvents();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->isValid());
}

}  // namespace
}  // namespace tarvo
