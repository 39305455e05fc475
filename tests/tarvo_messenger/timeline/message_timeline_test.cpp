#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/message_record.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/message_timeline.h"
#include "tarvo_messenger/posts/post_view.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/timeline/timeline_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

// Every message is 100 px tall; with the item's 4 px margins an item is 108 px.
QWidget* fixedItem(const ordered_json& message, bool, QWidget* parent) {
    auto* item = new QLabel(QString::number(message_record::sequence(message).value_or(-1)), parent);
    item->setFixedHeight(100);
    return item;
}

struct ShownTimeline {
    ShownTimeline(test::TimelineFixture& f, TimelineInputs inputs, QSize size = {400, 300})
        : timeline(
              *f.transport, std::move(inputs),
              [store = f.client.get()](std::vector<ordered_json> page) {
                  return store->importHistory(u"@"_s + test::TimelineFixture::chat(), std::move(page));
              },
              fixedItem) {
        timeline.setFixedSize(size);
        timeline.show();
        settle();
    }
    void settle() {
        for (int i = 0;
             i < 50 && (timeline.controller().state().loading || timeline.controller().state().loadingNewer ||
                        timeline.controller().state().loadingOlder);
             ++i) {
            QTest::qWait(20);
        }
        QTest::qWait(30);  // the frames after the load
    }
    template <typename T>
    T* find(const QString& name) {
        return timeline.findChild<T*>(name);
    }

    // The item widget showing sequence, or null when it is not built.
    QLabel* item(qint64 sequence) {
        for (auto* label : timeline.findChildren<QLabel*>()) {
            if (label->text() == QString::number(sequence)) return label;
        }
        return nullptr;
    }
    // Where the item of sequence stands in the list's viewport.
    int topOf(qint64 sequence) {
        QLabel* label = item(sequence);
        return label ? label->mapTo(viewport(), QPoint()).y() : -100000;
    }
    QWidget* viewport() { return find<QAbstractScrollArea>(u"timelineList"_s)->viewport(); }
    // One notch of the mouse wheel; up turns towards older messages.
    void wheel(bool up) {
        const QPoint at = viewport()->rect().center();
        QWheelEvent event(at, viewport()->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &event);
        settle();
    }

    MessageTimeline timeline;
};

TEST(MessageTimelineView, ReportsWhatReallyReachesTheViewport) {
    struct Case {
        int height;
        qint64 through;
    };
    // Items start at 0, 108, 216, 324 below the centre (the oldest of the first page);
    // without dates they carry no chips.
    const Case cases[] = {
        {300, 8},  // the fourth item starts below the viewport
        {325, 8},  // it starts in the viewport's last pixel: not read
        {326, 9},  // its top reaches 2 px into the viewport: read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        test::TimelineFixture f;
        auto records = f.post(10);
        ordered_json page = {{"messages", ordered_json::array()}, {"has_more", true}};
        for (int i = 5; i < 10; ++i) {
            records[i].erase("created_at");
            page["messages"].push_back(records[i]);
        }
        f.server.script("GET", "/api/v1/history", test::FakeResponse::json(page));
        auto inputs = f.inputs();
        inputs.readSequence = 2;
        ShownTimeline shown(f, inputs, {400, c.height});
        EXPECT_EQ(shown.timeline.visibleThrough(), c.through);
        EXPECT_EQ(shown.timeline.controller().state().reportedThrough, c.through);
    }
}

TEST(MessageTimelineView, AHiddenTimelineReportsNothing) {
    test::TimelineFixture f;
    f.post(10);
    auto inputs = f.inputs();
    inputs.readSequence = 2;
    MessageTimeline timeline(*f.transport, inputs, {}, fixedItem);
    QSignalSpy read(&timeline, &MessageTimeline::read);
    timeline.setFixedSize(400, 300);
    QTest::qWait(200);
    EXPECT_EQ(read.count(), 0);
    EXPECT_EQ(timeline.controller().state().reportedThrough, 2);
}

TEST(MessageTimelineView, BuildsWidgetsOnlyForWhatIsShownWhilePagingBack) {
    test::TimelineFixture f;
    f.post(700);
    auto inputs = f.inputs();
    inputs.focusSequence = 690;
    ShownTimeline shown(f, inputs);
    auto& controller = shown.timeline.controller();
    for (int page = 0; page < 20; ++page) {
        test::await(controller.older());
        shown.settle();
    }
    EXPECT_EQ(controller.state().window.size(), 5u + 11 + 600);
    // The viewport holds under 3 items; with the half-screen margins and the kept newest one, a handful.
    EXPECT_LE(shown.timeline.builtItemCount(), 8);
    EXPECT_EQ(controller.state().centerSequence, 690);  // still anchored where the user reads
}

// A long post shows a placeholder of a few lines while a worker parses it;
// the row is measured with the placeholder and must be measured again when
// the post is built.
TEST(MessageTimelineView, ARowGrowsWhenItsLongPostHasBeenParsed) {
    test::TimelineFixture f;
    f.post(1);
    QString text;
    while (text.size() <= PostView::kWorkerParseUnits) text += u"word "_s.repeated(200) + u"\n\n"_s;
    MessageTimeline timeline(
        *f.transport, f.inputs(),
        [store = f.client.get()](std::vector<ordered_json> page) {
            return store->importHistory(u"@"_s + test::TimelineFixture::chat(), std::move(page));
        },
        [text](const ordered_json&, bool, QWidget* parent) -> QWidget* {
            PostViewConfig config;
            config.text = text;
            config.markdown = true;
            return new PostView(BubbleContext{}, config, parent);
        });
    timeline.setFixedSize(400, 300);
    timeline.show();
    PostView* post = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            post = timeline.findChild<PostView*>();
            return post && !post->isParsing();
        },
        5000));
    QWidget* row = post->parentWidget();
    // Forty lines and more at this width, where the placeholder had a few.
    EXPECT_TRUE(QTest::qWaitFor([&] { return row->height() > 40 * PostView::kFontSize; }, 5000)) << row->height();
    EXPECT_GE(row->height(), post->height());
}

TEST(MessageTimelineView, EmptyChatShowsItsTextAndNoJumpButton) {
    test::TimelineFixture f;
    ShownTimeline shown(f, f.inputs());
    auto* empty = shown.find<QLabel>(u"timelineEmpty"_s);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), l10n::tr("s207"));
    EXPECT_FALSE(shown.find<QToolButton>(u"jump-to-latest"_s)->isVisible());
}

TEST(MessageTimelineView, AnEmptyChatWhoseHistoryCannotBeLoadedSaysOnlyThat) {
    test::TimelineFixture f;
    f.server.script("GET", "/api/v1/history", test::FakeResponse::error(404, "not_found"));
    ShownTimeline shown(f, f.inputs());
    auto* error = shown.find<QPushButton>(u"timelineError"_s);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), l10n::tr("s205"));
    EXPECT_FALSE(shown.find<QLabel>(u"timelineEmpty"_s)->isVisible());

    // Its retry loads the empty history: now the chat is known to be empty.
    error->click();
    shown.settle();
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(shown.find<QLabel>(u"timelineEmpty"_s)->isVisible());
}

TEST(MessageTimelineView, DateChipsPerLocalDayAndTheUnreadDivider) {
    test::TimelineFixture f;
    f.post(4);
    auto records = f.messages.messages();
    const QDateTime evening(QDate(2026, 3, 1), QTime(23, 0));
    records[0]["created_at"] = evening.toUTC().toString(Qt::ISODate).toStdString();
    records[1]["created_at"] = evening.addSecs(1800).toUTC().toString(Qt::ISODate).toStdString();
    records[2]["created_at"] = evening.addSecs(3 * 1800).toUTC().toString(Qt::ISODate).toStdString();  // after midnight
    records[3].erase("created_at");
    const ordered_json read = {{"messages", {records[0], records[1]}}, {"has_more", false}};
    const ordered_json unread = {{"messages", {records[2], records[3]}}, {"has_more", false}};
    f.server.script("GET", "/api/v1/history", test::FakeResponse::json(read));
    f.server.script("GET", "/api/v1/history", test::FakeResponse::json(unread));
    auto inputs = f.inputs();
    inputs.openAtUnread = true;
    inputs.readSequence = 2;
    ShownTimeline shown(f, inputs, {400, 800});

    QStringList chips;
    for (auto* chip : shown.timeline.findChildren<QLabel*>(u"timelineDateChip"_s)) chips << chip->text();
    const QLocale locale(l10n::language().code());
    chips.sort();
    QStringList expected{locale.toString(QDate(2026, 3, 1), QLocale::LongFormat),
                         locale.toString(QDate(2026, 3, 2), QLocale::LongFormat)};
    expected.sort();
    EXPECT_EQ(chips, expected);
    const auto dividers = shown.timeline.findChildren<QLabel*>(u"timelineUnreadDivider"_s);
    ASSERT_EQ(dividers.size(), 1);
    EXPECT_EQ(dividers.front()->text(), l10n::tr("s206"));
    // The divider sits in the first unread message's item.
    const auto items = dividers.front()->parentWidget()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](QLabel* label) { return label->text() == u"3"_s; }));
}

TEST(MessageTimelineView, JumpButtonBadgeAndTooltip) {
    struct Case {
        int unread;
        bool badge;
        const char* tooltip;
    };
    const Case cases[] = {{3, true, "timeline_unread"}, {0, false, "timeline_latest"}};
    for (const auto& c : cases) {
        test::TimelineFixture f;
        f.post(40);
        auto inputs = f.inputs();
        inputs.openAtUnread = true;
        inputs.readSequence = 1;  // more unread than one page: hasNewer shows the button
        inputs.unreadCount = c.unread;
        ShownTimeline shown(f, inputs);
        auto* button = shown.find<QToolButton>(u"jump-to-latest"_s);
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(button->toolTip(), l10n::tr(c.tooltip));
        auto* badge = shown.find<QLabel>(u"timeline-unread-count"_s);
        EXPECT_EQ(badge->isVisible(), c.badge);
        if (c.badge) {
            EXPECT_EQ(badge->text(), u"3"_s);
        }
    }
}

TEST(MessageTimelineView, TheJumpButtonTurnsIntoARingWhileTheJumpLoads) {
    test::TimelineFixture f;
    const auto records = f.post(100);
    auto inputs = f.inputs();
    inputs.focusSequence = 10;  // reading old messages, the read mark far below
    inputs.unreadCount = 40;
    inputs.readCursor = 60;
    ShownTimeline shown(f, inputs);
    shown.timeline.controller().setBrowsedUp(true);
    auto* button = shown.find<QToolButton>(u"jump-to-latest"_s);
    auto* ring = shown.find<QWidget>(u"jumpProgress"_s);
    ASSERT_TRUE(button && ring);
    ASSERT_TRUE(button->isVisible());
    EXPECT_FALSE(ring->isVisible());
    EXPECT_FALSE(button->icon().isNull());

    // The unread page answers late, so the jump is seen loading.
    ordered_json unread = {{"messages", ordered_json::array()}, {"has_more", true}};
    for (int i = 60; i < 90; ++i) unread["messages"].push_back(records[i]);
    auto slow = test::FakeResponse::json(unread);
    slow.delayBeforeHead = std::chrono::milliseconds(400);
    f.server.script("GET", "/api/v1/history", slow);
    button->click();
    ASSERT_TRUE(shown.timeline.controller().state().jumping);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_TRUE(button->icon().isNull());  // the ring stands in for the arrow
    EXPECT_FALSE(button->isEnabled());

    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.timeline.controller().state().jumping; }, 5000));
    EXPECT_EQ(shown.timeline.controller().state().centerSequence, 61);
    EXPECT_FALSE(ring->isVisible());
    EXPECT_FALSE(button->icon().isNull());
}

TEST(MessageTimelineScrolling, NearTheTopAnOlderPageLoadsOnceAndWhatIsReadStaysPut) {
    test::TimelineFixture f;
    f.post(100);
    auto inputs = f.inputs();
    inputs.focusSequence = 90;  // window 85..100, anchored at 90
    ShownTimeline shown(f, inputs);
    f.server.clearRequests();
    // Five items (540 px) above the anchor: turn the wheel until the top is near.
    for (int notch = 0; notch < 5 && f.historyQueries().empty(); ++notch) shown.wheel(true);
    shown.settle();
    EXPECT_EQ(f.historyQueries(), std::vector<std::string>{"before=85&limit=30"});
    const int top = shown.topOf(86);
    ASSERT_GT(top, -100);
    EXPECT_EQ(shown.timeline.controller().state().window.size(), 46u);
    // Prepending the older page moved nothing on screen.
    shown.settle();
    EXPECT_EQ(shown.topOf(86), top);
    EXPECT_EQ(shown.timeline.controller().state().centerSequence, 90);
}

TEST(MessageTimelineScrolling, AWheelTurnUpOnAListShorterThanTheViewLoadsOlder) {
    test::TimelineFixture f;
    f.post(40);
    auto inputs = f.inputs();
    inputs.readCursor = 100;                     // read far below: looking at older messages stays "browsed up"
    ShownTimeline shown(f, inputs, {400, 800});  // the newest 5: 540 px
    f.server.clearRequests();
    shown.wheel(false);
    EXPECT_TRUE(f.historyQueries().empty());
    shown.wheel(true);
    EXPECT_EQ(f.historyQueries(), std::vector<std::string>{"before=36&limit=30"});
    EXPECT_TRUE(shown.timeline.controller().state().browsedUp);
}

TEST(MessageTimelineScrolling, TouchingTheListStopsFollowingTheNewest) {
    test::TimelineFixture f;
    f.post(10);
    auto inputs = f.inputs();
    inputs.latestSequence = 10;
    ShownTimeline shown(f, inputs);
    auto& controller = shown.timeline.controller();
    // At the end, a new message is revealed.
    controller.revealOutgoing();
    shown.settle();
    f.post(1);
    inputs.latestSequence = 11;
    shown.timeline.setInputs(inputs);
    shown.settle();
    ASSERT_NE(shown.item(11), nullptr);
    EXPECT_GE(shown.topOf(11), 0);
    EXPECT_LE(shown.topOf(11) + 100, 300);

    // A press stops following; so does the wheel.
    QTest::mousePress(shown.viewport(), Qt::LeftButton);
    QTest::mouseRelease(shown.viewport(), Qt::LeftButton);
    EXPECT_FALSE(controller.state().following);
    controller.revealOutgoing();
    shown.settle();
    shown.wheel(true);
    EXPECT_FALSE(controller.state().following);
    // Moved away from the end, a newly fetched message does not move the view.
    const int top = shown.topOf(10);
    f.post(1);
    inputs.latestSequence = 12;
    shown.timeline.setInputs(inputs);
    shown.settle();
    EXPECT_EQ(controller.state().window.size(), 7u);
    EXPECT_EQ(shown.topOf(10), top);
}

TEST(MessageTimelineScrolling, AFingerDragScrollsTheList) {
    static QPointingDevice* screen = QTest::createTouchDevice();
    test::TimelineFixture f;
    f.post(100);
    auto inputs = f.inputs();
    inputs.focusSequence = 90;  // window 85..100, anchored at 90
    inputs.readCursor = 100;
    ShownTimeline shown(f, inputs);
    auto& controller = shown.timeline.controller();
    QWidget* view = shown.viewport();
    const int before = shown.topOf(90);
    ASSERT_TRUE(before >= 0 && before < 20) << before;  // the anchor at the top
    f.server.clearRequests();

    // Down by 150 in three moves: the content goes with the finger, towards older messages.
    QPoint at(200, 50);
    QTest::touchEvent(view, screen).press(0, at, view);
    for (int step = 0; step < 3; ++step) {
        at += QPoint(0, 50);
        QTest::touchEvent(view, screen).move(0, at, view);
    }
    QTest::touchEvent(view, screen).release(0, at, view);
    shown.settle();
    EXPECT_EQ(shown.topOf(90), before + 150);
    EXPECT_TRUE(controller.state().browsedUp);
    EXPECT_TRUE(f.historyQueries().empty());  // still far from the top

    // Up by 100: back towards the newest.
    QTest::touchEvent(view, screen).press(0, at, view);
    QTest::touchEvent(view, screen).move(0, at - QPoint(0, 100), view);
    QTest::touchEvent(view, screen).release(0, at - QPoint(0, 100), view);
    shown.settle();
    EXPECT_EQ(shown.topOf(90), before + 50);
}

TEST(MessageTimelineScrolling, PullingUpWithAFingerAtTheEndOpensTheNextChannel) {
    struct Case {
        const char* name;
        bool finger;
        QPoint move;
        bool advances;
    };
    const Case cases[] = {
        {"finger, 100 up and 15 across", true, {15, -100}, true},
        {"mouse, the same", false, {15, -100}, false},
        {"finger, 80 up", true, {0, -80}, false},
        {"finger leaning sideways", true, {60, -100}, false},
    };
    static QPointingDevice* screen = QTest::createTouchDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TimelineFixture f;
        f.post(3);
        auto inputs = f.inputs();
        inputs.canAdvanceChannel = true;
        inputs.nextChannelKey = u"@"_s + QString(32, u'd');
        inputs.nextChannelTitle = u"News"_s;
        ShownTimeline shown(f, inputs, {400, 500});
        QSignalSpy advanced(&shown.timeline, &MessageTimeline::advanceRequested);
        auto* next = shown.find<QPushButton>(u"timelineNextChannel"_s);
        ASSERT_TRUE(next->isVisible());
        EXPECT_EQ(next->text(), l10n::tr("channel_next", {u"News"_s}));
        EXPECT_FALSE(next->icon().isNull());  // the upward arrow
        QWidget* view = shown.viewport();
        const QPoint from(200, 250);
        if (c.finger) {
            QTest::touchEvent(view, screen).press(0, from, view);
            QTest::touchEvent(view, screen).move(0, from + c.move, view);
            QTest::touchEvent(view, screen).release(0, from + c.move, view);
        } else {
            QTest::mousePress(view, Qt::LeftButton, {}, from);
            QTest::mouseMove(view, from + c.move);
            QTest::mouseRelease(view, Qt::LeftButton, {}, from + c.move);
        }
        QTest::qWait(20);
        EXPECT_EQ(advanced.count(), c.advances ? 1 : 0);
    }
}

}  // namespace
}  // namespace tarvo
