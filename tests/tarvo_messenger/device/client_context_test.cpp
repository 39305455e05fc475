/*
 * Checks how the client context, a text map describing the app and its platform, is put together.
 * platformClientContext asks a host object first, then a method channel, and otherwise uses fixed
 * values plus a computed UTC offset. botClientContext combines that result with an app name and
 * the current locale. FakeHost and channelAnswering stand in for the two sources, and the tests
 * await the returned tasks to compare whole maps.
 */
#include "tarvo_messenger/bot_client_context.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QVariantMap>
#include <vector>

#include "engine/client_context_source.h"
#include "engine/method_channels.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

class FakeHost : public ClientContextSource {
public:
    QCoro::Task<TextMap> clientContext() override {
        // The co_return below makes this a coroutine, so the exception is kept in the task and
        // appears when the task is awaited, not at the call.
        if (fails) throw StateError("Package information unavailable");
        TextMap copy = context;  // co_return of a member would move it out
        co_return copy;
    }
    TextMap context{{u"version"_s, u"1.2.0+7"_s}, {u"platform"_s, u"windows"_s}, {u"timezone"_s, u"UTC+01:00"_s}};
    bool fails = false;
};

// The parameters are taken by value so that they live in the coroutine frame for as long as the
// task does. A call with another method name or with an argument throws, so a wrong request cannot
// obtain the prepared answer.
QCoro::Task<QVariant> answerCall(QVariant answer, QString method, QVariant argument) {
    if (method != u"clientContext"_s || argument.isValid()) throw StateError("unexpected call");
    co_return answer;
}

MethodChannels channelAnswering(QVariant answer) {
    MethodChannels channels;
    // The lambda is not a coroutine itself: it hands a copy of its capture to answerCall, so the
    // running task does not depend on the lambda staying alive.
    channels.setHandler(u"co.tarvo/locale"_s, [answer](QString method, QVariant argument) {
        return answerCall(answer, std::move(method), std::move(argument));
    });
    return channels;
}

// The timezone comes from offsetTimezone rather than a literal, so the comparison does not tie the
// tests to one zone.
TextMap fallback() {
    return {{u"version"_s, u"unknown"_s}, {u"platform"_s, u"windows"_s}, {u"timezone"_s, offsetTimezone()}};
}

TEST(OffsetTimezoneTest, FormatsWholeMinutesCutTowardZero) {
    struct Case {
        std::chrono::seconds offset;
        QString expected;
    };
    // Seconds are cut, not rounded: 3599s holds 59 whole minutes and gives +00:59, and -61s gives
    // -00:01. At -59s no minute is left, and zero takes the plus sign. The sign covers hours and
    // minutes together, so -330 minutes is -05:30.
    const std::vector<Case> cases = {
        {0s, u"UTC+00:00"_s},    {-330min, u"UTC-05:30"_s},      {345min, u"UTC+05:45"_s}, {-59min, u"UTC-00:59"_s},
        {-3h, u"UTC-03:00"_s},   {14h, u"UTC+14:00"_s},          {-59s, u"UTC+00:00"_s},   {-61s, u"UTC-00:01"_s},
        {3599s, u"UTC+00:59"_s}, {-12h - 45min, u"UTC-12:45"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(offsetTimezone(c.offset), c.expected) << c.offset.count();
}

TEST(PlatformClientContextTest, TheHostAnswersFirstAndItsFailureReachesTheCaller) {
    FakeHost host;
    // This channel could answer in both steps, so the StateError below shows that a failing host
    // is replaced neither by the channel nor by the fallback.
    MethodChannels channels = channelAnswering(QVariantMap{{u"version"_s, u"channel"_s}});
    EXPECT_EQ(test::await(platformClientContext({&host, &channels})), host.context);
    host.fails = true;
    EXPECT_THROW(test::await(platformClientContext({&host, &channels})), StateError);
}

TEST(PlatformClientContextTest, WithoutHostTheChannelAnswersOrTheFallbackStandsIn) {
    const QVariantMap answered{{u"platform"_s, u"linux"_s}, {u"version"_s, u"2.0"_s}, {u"extra"_s, u"x"_s}};
    struct Case {
        const char* name;
        std::optional<QVariant> answer;  // nothing: no channel handler
        TextMap expected;
    };
    // An empty map still counts as an answer and is kept, while a single value that is not text
    // makes the whole map unusable instead of being filtered out.
    const std::vector<Case> cases = {
        {"text map", QVariant(answered), {{u"extra"_s, u"x"_s}, {u"platform"_s, u"linux"_s}, {u"version"_s, u"2.0"_s}}},
        {"empty map", QVariant(QVariantMap{}), {}},
        {"nobody answers", std::nullopt, fallback()},
        {"null", QVariant(), fallback()},
        {"text", QVariant(u"linux"_s), fallback()},
        {"map with a number", QVariant(QVariantMap{{u"version"_s, 2}}), fallback()},
    };
    for (const auto& c : cases) {
        MethodChannels channels = c.answer ? channelAnswering(*c.answer) : MethodChannels();
        EXPECT_EQ(test::await(platformClientContext({nullptr, &channels})), c.expected) << c.name;
    }
    EXPECT_EQ(test::await(platformClientContext({})), fallback());

    MethodChannels failing;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // error travels inside the task.
    failing.setHandler(u"co.tarvo/locale"_s, [](QString, QVariant) -> QCoro::Task<QVariant> {
        throw ChannelException(u"co.tarvo/locale"_s, u"error"_s, u"failed"_s);
        co_return QVariant();
    });
    EXPECT_EQ(test::await(platformClientContext({nullptr, &failing})), fallback());
}

TEST(BotClientContextTest, AppFirstThenThePlatformEntriesThenTheLocale) {
    FakeHost host;
    const QString locale = l10n::language().code();
    const TextMap expected{{u"app"_s, u"Tarvo Edition"_s},
                           {u"version"_s, u"1.2.0+7"_s},
                           {u"platform"_s, u"windows"_s},
                           {u"timezone"_s, u"UTC+01:00"_s},
                           {u"locale"_s, locale}};
    EXPECT_EQ(test::await(botClientContext(u"Tarvo Edition"_s, {&host, nullptr})), expected);

    // An "app" or "locale" from the platform takes the place of ours, not a new one.
    host.context = TextMap{{u"locale"_s, u"xx"_s}, {u"app"_s, u"Host"_s}, {u"version"_s, u"3"_s}};
    // The platform's app text "Host" wins, yet its locale "xx" is overwritten with the language
    // the app itself uses.
    EXPECT_EQ(test::await(botClientContext(std::nullopt, {&host, nullptr})),
              (TextMap{{u"app"_s, u"Host"_s}, {u"locale"_s, locale}, {u"version"_s, u"3"_s}}));

    host.context = TextMap{};
    EXPECT_EQ(test::await(botClientContext(std::nullopt, {&host, nullptr})),
              (TextMap{{u"app"_s, u"Tarvo"_s}, {u"locale"_s, locale}}));
}

}  // namespace
}  // namespace tarvo
