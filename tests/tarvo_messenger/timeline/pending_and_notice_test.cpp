/*
 * Checks three small parts around the timeline without a server: the marker of a message still
 * being sent, the queued notice over a window, and the pull gesture. The marker and the notice are
 * real widgets found by object name, and the marker's delay runs on real time. The gesture is fed
 * plain coordinates, so it needs no touch device.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/notifications/incoming_notice.h"
#include "tarvo_messenger/timeline/pending_status.h"
#include "tarvo_messenger/timeline/pull_gesture.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {
namespace {

TEST(PendingStatus, AppearsTwoSecondsAfterTheSend) {
    struct Case {
        std::optional<qint64> sentMsAgo;
        bool shownAtOnce;
        int shownWithinMs;
    };
    // Two seconds count from the send, not from the widget's creation: 1500 ms ago leaves about
    // 500 ms, and no send time means the full 2000.
    const Case cases[] = {{3000, true, 0}, {1500, false, 900}, {std::nullopt, false, 2400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentMsAgo.value_or(-1));
        std::optional<QDateTime> since;
        if (c.sentMsAgo) since = QDateTime::currentDateTimeUtc().addMSecs(-*c.sentMsAgo);
        PendingStatus status(since, {});
        // The height is fixed while the marker is still hidden, so a row keeps its size when the
        // clock appears.
        EXPECT_EQ(status.height(), 24);
        EXPECT_EQ(status.isShown(), c.shownAtOnce);
        if (!c.shownAtOnce) {
            // The first wait must end before the marker is due: 900 - 700 = 200 ms against 500,
            // and 2400 - 700 = 1700 against 2000. The second allows 1000 ms more.
            QTest::qWait(c.shownWithinMs - 700);
            EXPECT_FALSE(status.isShown());
            EXPECT_TRUE(QTest::qWaitFor([&] { return status.isShown(); }, 1000));
        }
        EXPECT_EQ(status.findChild<QLabel*>(u"pendingClock"_s)->toolTip(), l10n::tr("s115"));
    }
}

TEST(PendingStatus, ARetryActionReplacesTheClock) {
    int retries = 0;
    PendingStatus status(QDateTime::currentDateTimeUtc().addSecs(-5), [&] { ++retries; });
    status.show();
    auto* retry = status.findChild<QToolButton*>(u"pendingRetry"_s);
    ASSERT_TRUE(retry);
    EXPECT_FALSE(status.findChild<QLabel*>(u"pendingClock"_s));
    EXPECT_EQ(retry->toolTip(), l10n::tr("tools_send_error"));
    retry->click();
    EXPECT_EQ(retries, 1);
}

TEST(IncomingNotice, TextsForOneAndSeveralMessages) {
    EXPECT_EQ(incomingNoticeText(1, u"Ana"_s), l10n::tr("s055", {u"Ana"_s}));
    EXPECT_EQ(incomingNoticeText(4, u"Ana"_s), l10n::tr("s056", {u"4"_s}));
}

TEST(IncomingNotice, QueuesAndClosesBeforeOpening) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    QStringList events;
    const auto shownText = [&] {
        for (auto* label : window.findChildren<QLabel*>(u"incomingNoticeText"_s)) {
            if (label->isVisible()) return label->text();
        }
        return QString();
    };
    // The callback records which notice is visible at the moment it runs, so one string proves the
    // order of closing, showing the next and opening.
    showIncomingNotice(
        &window, [&] { events << u"open first; shown: "_s + shownText(); }, u"first"_s);
    showIncomingNotice(
        &window, [&] { events << u"open second"_s; }, u"second"_s);
    EXPECT_EQ(shownText(), u"first"_s);
    auto* open = window.findChild<QPushButton*>(u"incomingNoticeOpen"_s);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), l10n::tr("s057"));
    open->click();
    // The notice is closed (the next one takes its place) before the chat opens.
    EXPECT_EQ(events, QStringList{u"open first; shown: second"_s});
    EXPECT_EQ(shownText(), u"second"_s);
}

TEST(PullGesture, ArmsOnlyForAFingerPullingFarAndStraightUp) {
    struct Case {
        QPointF move;
        bool mouse;
        bool advances;
    };
    const Case cases[] = {
        {{15, -100}, false, true},
        {{15, -100}, true, false},
        {{0, -80}, false, false},
        {{60, -100}, false, false},
    };
    for (const auto& c : cases) {
        PullGesture pull;
        pull.begin(1, {100, 400}, c.mouse, true, true);
        pull.update(1, QPointF(100, 400) + c.move, true, true);
        EXPECT_EQ(pull.armed(), c.advances);
        // end() must give the same answer as armed() did just before, and it disarms the gesture
        // for the next touch.
        EXPECT_EQ(pull.end(1, true, true), c.advances);
        EXPECT_FALSE(pull.armed());
    }
    PullGesture twoFingers;
    twoFingers.begin(1, {0, 400}, false, true, true);
    twoFingers.begin(2, {0, 400}, false, true, true);
    // A pull of 200 straight up is twice what arms a single finger above, so the second finger
    // alone accounts for the refusal.
    twoFingers.update(1, {0, 200}, true, true);
    EXPECT_FALSE(twoFingers.armed());
}

}  // namespace
}  // namespace tarvo
