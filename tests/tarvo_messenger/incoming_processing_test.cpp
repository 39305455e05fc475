/*
 * Checks a poller that asks the server for the processing results of watched message ids and puts
 * each result into a shared holder. watch returns the holder and asks for a poll, poll sends at
 * most fifty ids in one request, and the answer updates the holders, which signal when their value
 * differs. The fake requester can hold its answers back, which lets the tests unwatch an id, start
 * a second poll or destroy the poller while a request is under way.
 */
#include "tarvo_messenger/incoming_processing.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <vector>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tests/support/async.h"
#include "tests/support/fake_requester.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Pads to 32 decimal digits, so sorting ids as text also sorts them by number.
QString messageId(int n) {
    return u"%1"_s.arg(n, 32, 10, QChar(u'0'));
}

QStringList range(int from, int to) {
    QStringList ids;
    for (int n = from; n <= to; ++n) ids.append(messageId(n));
    return ids;
}

// Lets queued work (the poll after a watch, resumed requests) run.
void settle() {
    test::await(test::sleepFor(1ms));
}

struct Fixture {
    Fixture() {
        // failure is looked at first, so answer counts only while failure is null. Tests change
        // both between polls to script the next response.
        server.setHandler([this](const test::FakeRequester::Request&) -> ordered_json {
            if (failure) std::rethrow_exception(failure);
            return answer;
        });
    }

    QStringList batch(std::size_t index) const {
        QStringList ids;
        for (const auto& id : server.requests().at(index).body->at("ids")) ids.append(fromStd(id.get<std::string>()));
        return ids;
    }
    std::size_t sent() const { return server.requests().size(); }
    void poll() { test::await(processing.poll()); }

    test::FakeRequester server;
    ordered_json answer = ordered_json::parse(R"({"enabled":true,"results":{}})");
    std::exception_ptr failure;
    // An hour between ticks keeps the timer out of these tests: requests come from watches and
    // explicit polls. server is declared earlier because processing is built on it.
    IncomingProcessing processing{server, 1h};
};

struct Counter {
    explicit Counter(const std::shared_ptr<ProcessingResult>& result) {
        // The lambda writes through this and has no receiver object to end the connection, so a
        // Counter has to stay in place for as long as the result may signal.
        QObject::connect(result.get(), &ProcessingResult::changed, [this] { ++count; });
    }
    int count = 0;
};

TEST(IncomingProcessingTest, TakesTheWatchedIdsInTurnFiftyAtATime) {
    Fixture f;
    f.server.setHolding(true);
    // The poll a watch asks for is queued, so none runs inside this loop and the first request can
    // already take 1 to 50.
    for (const QString& id : range(1, 120)) f.processing.watch(id);
    settle();
    // Every watch asked for a poll; all but the first met a request under way.
    ASSERT_EQ(f.sent(), 1u);
    EXPECT_EQ(f.server.requests()[0].path, u"/api/v1/messages/incoming-results"_s);
    f.processing.poll();
    EXPECT_EQ(f.sent(), 1u);
    f.server.setHolding(false);
    f.server.release();
    settle();

    f.poll();
    f.poll();
    f.poll();
    ASSERT_EQ(f.sent(), 4u);
    EXPECT_EQ(f.batch(0), range(1, 50));
    EXPECT_EQ(f.batch(1), range(51, 100));
    // The turn wraps round: the 20 ids left, 101 to 120, are filled up with 1 to 30, and the next
    // poll goes on from 31.
    EXPECT_EQ(f.batch(2), range(101, 120) + range(1, 30));
    EXPECT_EQ(f.batch(3), range(31, 80));
}

TEST(IncomingProcessingTest, FiftyOrFewerIdsGoTogetherFromTheFirst) {
    Fixture f;
    for (const QString& id : range(1, 50)) f.processing.watch(id);
    settle();
    f.poll();
    f.poll();
    // At least three, not exactly three: each of the fifty watches asked for a poll, so settle may
    // have sent more than one.
    ASSERT_GE(f.sent(), 3u);
    for (std::size_t i = 0; i < f.sent(); ++i) EXPECT_EQ(f.batch(i), range(1, 50)) << i;

    f.processing.unwatch(messageId(50));
    f.poll();
    // After the unwatch the check is on which ids are sent, not on their order.
    QStringList last = f.batch(f.sent() - 1);
    last.sort();
    EXPECT_EQ(last, range(1, 49));
}

TEST(IncomingProcessingTest, WatchesAreCountedAndTheLastUnwatchStopsTheTimer) {
    Fixture f;
    const auto first = f.processing.watch(messageId(1));
    const auto second = f.processing.watch(messageId(1));
    EXPECT_EQ(first, second);
    f.processing.watch(messageId(2));
    EXPECT_TRUE(f.processing.isPolling());

    // Watched twice, the id survives one unwatch and goes with the second.
    f.processing.unwatch(messageId(1));
    EXPECT_EQ(f.processing.watchedIds(), (QStringList{messageId(1), messageId(2)}));
    f.processing.unwatch(messageId(1));
    EXPECT_EQ(f.processing.watchedIds(), QStringList{messageId(2)});
    EXPECT_TRUE(f.processing.isPolling());

    f.processing.unwatch(messageId(7));  // never watched
    EXPECT_TRUE(f.processing.isPolling());
    f.processing.unwatch(messageId(2));
    EXPECT_FALSE(f.processing.isPolling());
    EXPECT_TRUE(f.processing.watchedIds().isEmpty());

    f.processing.watch(messageId(3));
    EXPECT_TRUE(f.processing.isPolling());
    f.processing.unwatch(messageId(9));
    EXPECT_TRUE(f.processing.isPolling());
}

TEST(IncomingProcessingTest, NothingWatchedSendsNothing) {
    Fixture f;
    f.poll();
    f.processing.unwatch(messageId(1));
    EXPECT_FALSE(f.processing.isPolling());
    EXPECT_EQ(f.sent(), 0u);
}

TEST(IncomingProcessingTest, ResultsReachTheirHoldersAndOnlyRealChangesNotify) {
    Fixture f;
    const auto one = f.processing.watch(messageId(1));
    const auto two = f.processing.watch(messageId(2));
    // Lets the first poll finish before the counters connect, so the counts below start from
    // holders that hold null.
    settle();
    Counter oneChanges(one);
    Counter twoChanges(two);

    struct Step {
        const char* answer;
        const char* one;
        const char* two;
        int oneChanges;
        int twoChanges;
    };
    const QString a = messageId(1);
    // The counts add up over the steps. A result that is not an object, such as 5 or "x", is taken
    // as none, so "two" stays null. Moving "n" before "text" counts as a change, because key order
    // is part of the value: the count of "one" goes from 2 to 3.
    const std::vector<Step> steps = {
        {R"({"enabled":true,"results":{"$1":{"text":"hi"}}})", R"({"text":"hi"})", "null", 1, 0},
        {R"({"enabled":true,"results":{"$1":{"text":"hi"}}})", R"({"text":"hi"})", "null", 1, 0},  // identical
        {R"({"results":{"$1":{"text":"hi","n":2},"$2":5}})", R"({"text":"hi","n":2})", "null", 2, 0},
        {R"({"results":{"$1":{"n":2,"text":"hi"},"$2":"x"}})", R"({"n":2,"text":"hi"})", "null", 3, 0},
        {R"({"results":{"$2":{}}})", "null", "{}", 4, 1},  // absent means none
        {R"({"enabled":true})", "null", "null", 4, 2},     // no "results": none for the whole batch
        {R"({"results":null})", "null", "null", 4, 2},
    };
    for (const auto& step : steps) {
        f.answer = ordered_json::parse(QString::fromLatin1(step.answer)
                                           .replace(u"$1"_s, messageId(1))
                                           .replace(u"$2"_s, messageId(2))
                                           .toStdString());
        f.poll();
        EXPECT_EQ(jsonText(one->value()), QString::fromLatin1(step.one)) << step.answer;
        EXPECT_EQ(jsonText(two->value()), QString::fromLatin1(step.two)) << step.answer;
        EXPECT_EQ(oneChanges.count, step.oneChanges) << step.answer;
        EXPECT_EQ(twoChanges.count, step.twoChanges) << step.answer;
    }
}

TEST(IncomingProcessingTest, FailuresKeepTheHoldersAndOnlyA404SwitchesOff) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        const char* answer;
        bool switchesOff;
    };
    // Unlike "results" that is missing or null, which clears the holders in the test above, an
    // array leaves them alone. A 405 is treated like a 500, not like a 404, and "enabled" must be
    // the boolean false to switch polling off; 0 does not.
    const std::vector<Case> cases = {
        {"404", std::make_exception_ptr(ApiException(404, u"not_found"_s)), nullptr, true},
        {"500", std::make_exception_ptr(ApiException(500, u"request_failed"_s)), nullptr, false},
        {"405", std::make_exception_ptr(ApiException(405, u"request_failed"_s)), nullptr, false},
        {"network", std::make_exception_ptr(NetworkError("Connection refused")), nullptr, false},
        {"results not an object", nullptr, R"({"enabled":true,"results":[1]})", false},
        {"enabled false", nullptr, R"({"enabled":false,"results":{}})", true},
        {"enabled not a boolean", nullptr, R"({"enabled":0,"results":{"$1":{"text":"kept"}}})", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        const auto held = f.processing.watch(messageId(1));
        f.answer = ordered_json{{"results", {{toStd(messageId(1)), {{"text", "kept"}}}}}};
        settle();
        ASSERT_EQ(jsonText(held->value()), uR"({"text":"kept"})"_s) << c.name;

        f.failure = c.failure;
        if (c.answer)
            f.answer = ordered_json::parse(QString::fromLatin1(c.answer).replace(u"$1"_s, messageId(1)).toStdString());
        f.poll();
        EXPECT_EQ(jsonText(held->value()), uR"({"text":"kept"})"_s) << c.name;
        EXPECT_EQ(f.processing.isDisabled(), c.switchesOff) << c.name;

        f.failure = nullptr;
        f.answer = ordered_json::parse(R"({"enabled":true,"results":{}})");
        const std::size_t before = f.sent();
        f.processing.watch(messageId(2));
        settle();
        f.poll();
        // One request comes from the new watch and one from the explicit poll; once switched off,
        // neither is sent.
        EXPECT_EQ(f.sent(), c.switchesOff ? before : before + 2) << c.name;
        // Switched off, watching still hands out holders and the timer still runs.
        EXPECT_TRUE(f.processing.isPolling()) << c.name;
    }
}

TEST(IncomingProcessingTest, AHolderIsDroppedWithItsLastWatch) {
    Fixture f;
    f.answer = ordered_json{{"results", {{toStd(messageId(1)), {{"text", "v"}}}}}};
    const auto first = f.processing.watch(messageId(1));
    settle();
    ASSERT_EQ(jsonText(first->value()), uR"({"text":"v"})"_s);

    f.processing.unwatch(messageId(1));
    f.processing.watch(messageId(2));
    const auto again = f.processing.watch(messageId(1));
    // first still owns the old holder, so its address cannot be reused and different pointers
    // really mean different holders.
    EXPECT_NE(again, first);
    EXPECT_TRUE(again->value().is_null());
    // The dropped holder is left as it was, not cleared.
    EXPECT_EQ(jsonText(first->value()), uR"({"text":"v"})"_s);
    // Watched again, the id goes to the end.
    EXPECT_EQ(f.processing.watchedIds(), (QStringList{messageId(2), messageId(1)}));
}

TEST(IncomingProcessingTest, AnIdUnwatchedDuringTheRequestIsSkipped) {
    Fixture f;
    const auto held = f.processing.watch(messageId(1));
    settle();
    Counter changes(held);
    f.server.setHolding(true);
    f.answer = ordered_json{{"results", {{toStd(messageId(1)), {{"text", "late"}}}}}};
    auto running = f.processing.poll();
    // The request already carries the id, so the late answer names it, but with no watch left it
    // must not reach the holder.
    f.processing.unwatch(messageId(1));
    f.server.release();
    test::await(std::move(running));
    EXPECT_TRUE(held->value().is_null());
    EXPECT_EQ(changes.count, 0);
}

TEST(IncomingProcessingTest, TheTimerPollsWhileIdsAreWatched) {
    test::FakeRequester server;
    // Ten milliseconds let real ticks happen here. The wait below gives up after 500 rounds of 10
    // ms, about five seconds.
    IncomingProcessing processing(server, 10ms);
    processing.watch(messageId(1));
    // The poll after the watch, then the ticks; a generous deadline for a busy machine.
    for (int waited = 0; server.requests().size() < 3 && waited < 500; ++waited) test::await(test::sleepFor(10ms));
    const std::size_t whileWatched = server.requests().size();
    EXPECT_GE(whileWatched, 3u);
    processing.unwatch(messageId(1));
    // Four intervals pass, enough for a timer that was still running to show itself.
    test::await(test::sleepFor(40ms));
    EXPECT_EQ(server.requests().size(), whileWatched);
}

TEST(IncomingProcessingTest, ARequestUnderWayOutlivesItsPoller) {
    test::FakeRequester server;
    server.setHolding(true);
    // Kept outside the block so that the task outlives the poller. The fake requester is outside
    // too, since it must answer after the poller is gone.
    std::optional<QCoro::Task<void>> running;
    {
        IncomingProcessing processing(server, 1h);
        processing.watch(messageId(1));
        running.emplace(processing.poll());
    }
    server.release();
    // After the release the rest of poll runs with its poller already destroyed, so it must not
    // depend on that object.
    EXPECT_NO_THROW(test::await(std::move(*running)));
}

}  // namespace
}  // namespace tarvo
