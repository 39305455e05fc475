/*
 * Checks how MethodChannels routes a call by channel name: to the handler set for it, or to a
 * ChannelException when there is none. Two small coroutine handlers stand at the far end, one that
 * answers and one that throws.
 */
#include "engine/method_channels.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Joins both inputs into the answer, so one comparison shows that method and argument arrived, and
// in that order.
QCoro::Task<QVariant> echo(QString method, QVariant argument) {
    co_return QVariant(method + u":"_s + argument.toString());
}

QCoro::Task<QVariant> refuse(QString, QVariant) {
    throw ChannelException(u"co.tarvo/files"_s, u"no_app"_s, u"No application"_s);
    // Never reached, but it makes the function a coroutine: the exception is then kept in the task
    // and thrown where the task is awaited.
    co_return QVariant();
}

TEST(MethodChannels, AnsweredChannelGetsMethodAndArgument) {
    MethodChannels channels;
    channels.setHandler(u"co.tarvo/locale"_s, echo);
    EXPECT_EQ(test::await(channels.invoke(u"co.tarvo/locale"_s, u"set"_s, QVariant(u"de"_s))).toString(), u"set:de"_s);
}

TEST(MethodChannels, UnansweredChannelFailsWithItsName) {
    MethodChannels channels;
    channels.setHandler(u"co.tarvo/files"_s, echo);
    // Gives two unanswered channels: one whose handler was removed and one that never had any.
    channels.removeHandler(u"co.tarvo/files"_s);
    try {
        test::await(channels.invoke(u"co.tarvo/locale"_s, u"set"_s, QVariant(u"de"_s)));
        FAIL() << "an unanswered channel must fail";
    } catch (const ChannelException& e) {
        EXPECT_EQ(e.channel(), u"co.tarvo/locale"_s);
        EXPECT_EQ(e.code(), QString(kChannelNotAnswered));
        EXPECT_TRUE(e.message().contains(u"co.tarvo/locale"_s));
    }
    EXPECT_THROW(test::await(channels.invoke(u"co.tarvo/files"_s, u"open"_s, {})), ChannelException);
}

TEST(MethodChannels, HandlerFailureReachesTheCaller) {
    MethodChannels channels;
    channels.setHandler(u"co.tarvo/files"_s, refuse);
    try {
        test::await(channels.invoke(u"co.tarvo/files"_s, u"open"_s, {}));
        FAIL() << "the handler's failure must reach the caller";
    } catch (const ChannelException& e) {
        EXPECT_EQ(e.code(), u"no_app"_s);
    }
}

}  // namespace
}  // namespace tarvo
