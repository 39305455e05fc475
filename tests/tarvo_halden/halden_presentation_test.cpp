/*
 * Checks the presentation layer with real Qt widgets: the constants and app bar that a
 * presentation object supplies, the conversion of app-bar actions to menu entries, the bottom
 * sheet that shows them, and the ways back out of a chat. Widgets are shown and driven by
 * synthetic clicks, with the event loop run in between so that layout and queued work settle
 * before anything is measured. The back callbacks only raise a local counter, so the counter tells
 * whether navigation fired. The swipe and back rules are also tested as plain logic, without
 * widgets.
 */
#include "tarvo_halden/halden_presentation.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "tarvo_halden/halden_app_bar.h"
#include "tarvo_halden/halden_colors.h"
#include "tarvo_halden/halden_menu.h"
#include "tarvo_halden/halden_navigation.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/theme.h"
#include "tarvo_messenger/shell/bottom_sheet.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

const PresetBot kBot{u"Quillmate"_s, u"https://bots.example/webhook"_s};

TEST(HaldenPresentationTest, AnswersTitleBotAndThemeConstants) {
    const HaldenPresentation presentation(u"Tarvo Halden"_s, kBot);
    EXPECT_EQ(presentation.title(), u"Tarvo Halden"_s);
    EXPECT_EQ(presentation.presetBot(), kBot);
    const Theme theme = presentation.theme();
    // Colours and pixel sizes are all held as quint32 so that they fit one table; the name
    // identifies the failing row.
    struct Case {
        const char* name;
        quint32 actual;
        quint32 expected;
    };
    const Case cases[] = {
        {"page and app bar background", theme.pageBackground, 0xFFF6F7FB},
        {"input corner radius", quint32(theme.inputRadius), 24},
        {"input padding left and right", quint32(theme.inputPaddingHorizontal), 18},
        {"input padding top and bottom", quint32(theme.inputPaddingVertical), 14},
        // The scheme of seed 0xFF3056D3 (light): its primary and surface.
        {"primary", theme.colors.primary, 0xFF4E5B92},
        {"surface", theme.colors.surface, 0xFFFBF8FF},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    // The rows above pin two colours to literal values, so a change to kHaldenColors itself is
    // noticed; this comparison covers the rest of the scheme.
    EXPECT_EQ(theme.colors, kHaldenColors);
}

// The app bar: a back button only while a chat is open, one menu button, never the actions.
TEST(HaldenAppBarTest, ShowsBackOnlyInAChatAndOnlyTheMenuButton) {
    const HaldenPresentation presentation(u"Tarvo Halden"_s, kBot);
    QAction settings(u"Settings"_s);
    settings.setToolTip(u"Settings"_s);
    for (const bool showingList : {true, false}) {
        // Declared before the bar, so the counter outlives the callback that refers to it.
        int backs = 0;
        std::unique_ptr<QWidget> bar(presentation.appBar(
            {&settings}, showingList, [&backs] { ++backs; }, u"alice · Connected"_s, u"A rather long chat title"_s,
            nullptr));
        ASSERT_NE(bar, nullptr);
        auto* back = bar->findChild<QToolButton*>(u"haldenBack"_s);
        EXPECT_EQ(back != nullptr, !showingList);
        const QList<QToolButton*> buttons = bar->findChildren<QToolButton*>();
        // Counts every tool button in the bar, so one made for the settings action would show up:
        // 1 is the menu button alone, 2 adds the back button.
        EXPECT_EQ(buttons.size(), showingList ? 1 : 2);
        auto* menu = bar->findChild<QToolButton*>(u"haldenMenuButton"_s);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->toolTip(), l10n::tr("halden_menu"));
        if (back) {
            EXPECT_EQ(back->toolTip(), l10n::tr("s082"));
            back->click();
            EXPECT_EQ(backs, 1);
        }
        auto* title = bar->findChild<QLabel*>(u"haldenTitle"_s);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->font().weight(), QFont::Bold);
        EXPECT_EQ(title->font().pixelSize(), 20);  // "20-point" in logical pixels
        // Cut to one line at a narrow width, the full text kept as tooltip.
        bar->resize(220, 64);
        // Qt holds back the resize event of a hidden widget until it is shown, so the title can be
        // fitted to the 220-pixel bar only after the show and a turn of the event loop.
        bar->show();
        QApplication::processEvents();
        EXPECT_TRUE(title->text().endsWith(u"…"_s)) << title->text().toStdString();
        EXPECT_EQ(title->toolTip(), u"A rather long chat title"_s);
    }
}

// The menu sheet's conversion rules over one list of app-bar actions.
TEST(HaldenMenuTest, ConvertsButtonsAndPopupsAndLeavesOutTheRest) {
    QAction call(u"Call"_s);
    call.setToolTip(u"Call"_s);
    // Text and tooltip differ here, and the expected row reads "Search history": an entry takes
    // its label from the tooltip.
    QAction disabled(u"Search"_s);
    disabled.setToolTip(u"Search history"_s);
    disabled.setEnabled(false);
    // The separator and the hidden action must yield no entry, so six actions go in and four
    // entries come out.
    QAction separator;
    separator.setSeparator(true);
    QAction hidden(u"Hidden"_s);
    hidden.setVisible(false);

    // Five things are added to this menu but three items are expected, because the separator and
    // the nested submenu are left out.
    QMenu tools;
    QAction* plain = tools.addAction(u"Refresh"_s);
    tools.addSeparator();
    QAction* ticked = tools.addAction(u"Signature"_s);
    ticked->setCheckable(true);
    ticked->setChecked(true);
    // Checkable but not checked gives the Empty mark, checked gives Ticked, and an action that is
    // not checkable gives Chevron.
    QAction* empty = tools.addAction(u"Markdown"_s);
    empty->setCheckable(true);
    QMenu sub(u"More"_s);
    tools.addMenu(&sub);
    QAction popup(u"Tools"_s);
    popup.setToolTip(u"Chat tools"_s);
    popup.setMenu(&tools);
    QAction disabledPopup(u"Keys"_s);
    disabledPopup.setToolTip(u"Keys"_s);
    QMenu keys;
    keys.addAction(u"Pad"_s);
    disabledPopup.setMenu(&keys);
    disabledPopup.setEnabled(false);

    const QList<HaldenMenuEntry> entries =
        haldenMenuEntries({&call, &separator, &disabled, &hidden, &popup, &disabledPopup});
    using Kind = HaldenMenuEntry::Kind;
    using Mark = HaldenMenuItem::Mark;
    struct Row {
        Kind kind;
        QString text;
        bool enabled;
        int items;
    };
    // Entries keep the order of the actions. An action with a menu becomes a Group whose items
    // count its usable menu actions; one without becomes a Row with no items.
    const Row rows[] = {{Kind::Row, u"Call"_s, true, 0},
                        {Kind::Row, u"Search history"_s, false, 0},
                        {Kind::Group, u"Chat tools"_s, true, 3},
                        {Kind::Group, u"Keys"_s, false, 1}};
    // Stops the test on a size mismatch, since the loop below indexes rows by the number of
    // entries.
    ASSERT_EQ(entries.size(), std::size(rows));
    for (int i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].kind, rows[i].kind) << i;
        EXPECT_EQ(entries[i].text, rows[i].text) << i;
        EXPECT_EQ(entries[i].enabled, rows[i].enabled) << i;
        EXPECT_EQ(entries[i].items.size(), rows[i].items) << i;
    }
    struct Item {
        Mark mark;
        QString text;
        QAction* action;
    };
    // The action pointers are compared too: an item must refer to the original action, because
    // that is what a tap has to trigger.
    const Item items[] = {{Mark::Chevron, u"Refresh"_s, plain},
                          {Mark::Ticked, u"Signature"_s, ticked},
                          {Mark::Empty, u"Markdown"_s, empty}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[2].items[i].mark, items[i].mark) << i;
        EXPECT_EQ(entries[2].items[i].text, items[i].text) << i;
        EXPECT_EQ(entries[2].items[i].action, items[i].action) << i;
        EXPECT_TRUE(entries[2].items[i].enabled) << i;
    }
    // A disabled popup disables its items, whatever their own state.
    EXPECT_FALSE(entries[3].items[0].enabled);
}

// A tap closes the sheet first, then runs the chosen action; the sheet stays
// within 80 % of the window and scrolls.
TEST(HaldenMenuTest, TapClosesTheSheetThenRunsTheActionAndTheSheetIsBounded) {
    QWidget window;
    window.resize(500, 400);
    window.show();
    // Parent of the forty actions, which it deletes when the test ends.
    QObject owner;
    QList<QAction*> actions;
    for (int i = 0; i < 40; ++i) actions.append(new QAction(u"Action %1"_s.arg(i), &owner));
    // Starts as true so that the last check can pass only if the handler ran and found the sheet
    // closed.
    bool sheetOpenWhenRun = true;
    int runs = 0;
    QObject::connect(actions[3], &QAction::triggered, [&] {
        ++runs;
        // A sheet that is already deleted and one that is merely hidden both count as closed.
        sheetOpenWhenRun = window.findChild<BottomSheet*>() && window.findChild<BottomSheet*>()->isVisible();
    });
    // The task is kept, not awaited, so the test can go on to click in the sheet while the
    // coroutine is suspended.
    auto task = showHaldenMenu(&window, u"Tarvo Halden"_s, actions);
    QApplication::processEvents();
    auto* sheet = window.findChild<BottomSheet*>();
    ASSERT_NE(sheet, nullptr);
    // 80 % of the 400-pixel window is 320. The lower bound shows that the panel did not collapse,
    // and the scroll range above zero shows that the forty rows do not fit.
    EXPECT_LE(sheet->panel()->height(), 320);
    EXPECT_GT(sheet->panel()->height(), 200);
    EXPECT_TRUE(sheet->panel()->findChild<QScrollArea*>()->verticalScrollBar()->maximum() > 0);
    const QList<QPushButton*> rows = sheet->findChildren<QPushButton*>(u"haldenMenuRow"_s);
    ASSERT_EQ(rows.size(), 40);
    rows[3]->click();
    // The action runs only after the sheet has closed, which can take more than one turn of the
    // event loop; five turns are the limit.
    for (int i = 0; i < 5 && runs == 0; ++i) QApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(sheetOpenWhenRun);
}

TEST(HaldenNavigationTest, BackGuardPopsOnlyWhileTheListShows) {
    struct Case {
        bool showingList;
        bool allowPop;
        bool runBack;
    };
    // Both values of the flag are covered: with the list showing the pop goes through, while in a
    // chat it is blocked and the back callback runs instead.
    const Case cases[] = {{true, true, false}, {false, false, true}};
    for (const Case& c : cases) {
        const BackDecision decision = decideBack(c.showingList);
        EXPECT_EQ(decision.allowPop, c.allowPop) << c.showingList;
        EXPECT_EQ(decision.runBack, c.runBack) << c.showingList;
    }
}

TEST(HaldenNavigationTest, SwipeBackHasStrictBounds) {
    struct Case {
        const char* name;
        QPointF down;
        QPointF up;
        bool showingList;
        bool goesBack;
    };
    // A swipe must start left of x = 32, move more than 80 to the right and drift less than 60 up
    // or down. The first row has start 31, movement 112 - 31 = 81 and drift 59, so it passes. The
    // second also moves 81 but starts at 32, so only its start fails it. The leftward row covers
    // 90 pixels, which shows that direction counts and not just distance.
    const Case cases[] = {
        {"just inside every bound", {31, 100}, {112, 159}, false, true},
        {"starts at the edge line", {32, 100}, {113, 100}, false, false},
        {"moves exactly 80", {10, 100}, {90, 100}, false, false},
        {"drifts exactly 60 down", {10, 100}, {100, 160}, false, false},
        {"drifts exactly 60 up", {10, 100}, {100, 40}, false, false},
        {"drifts 59 up", {10, 100}, {100, 41}, false, true},
        {"moves left", {20, 100}, {-70, 100}, false, false},
        {"list showing", {10, 100}, {200, 100}, true, false},
    };
    for (const Case& c : cases) {
        SwipeBack swipe;
        swipe.press(c.down, c.showingList);
        EXPECT_EQ(swipe.release(c.up), c.goesBack) << c.name;
        // The start is used once.
        EXPECT_FALSE(swipe.release(c.up)) << c.name;
    }
    // This swipe would qualify, with a start at 10 and a movement of 190, so only the cancel can
    // make the release return false.
    SwipeBack cancelled;
    cancelled.press({10, 100}, false);
    cancelled.cancel();
    EXPECT_FALSE(cancelled.release({200, 100}));
}

TEST(HaldenNavigationTest, FrameRunsBackForSwipeAndBackButtonOnlyInAChat) {
    const HaldenPresentation presentation(u"Tarvo Halden"_s, kBot);
    bool showingList = false;
    int backs = 0;
    auto* page = new QWidget;
    auto* child = new QWidget(page);
    // The child covers the area where the events land, so the frame has to notice gestures made on
    // a descendant and not only on itself.
    child->setGeometry(0, 0, 400, 400);
    std::unique_ptr<QWidget> frame(presentation.navigation(
        page, [&showingList] { return showingList; }, [&backs] { ++backs; }, nullptr));
    frame->resize(400, 400);
    frame->show();
    QApplication::processEvents();

    // Starts at 20, moves 130 to the right and drifts 10, which is inside all the swipe bounds.
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(20, 100));
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(150, 110));
    EXPECT_EQ(backs, 1);
    QTest::mouseClick(child, Qt::BackButton, {}, QPoint(200, 200));
    EXPECT_EQ(backs, 2);

    // The frame was given a function that reads this variable, so the change must take effect
    // without building a new frame. The same swipe and button click now leave the count at 2.
    showingList = true;
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(20, 100));
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(150, 110));
    QTest::mouseClick(child, Qt::BackButton, {}, QPoint(200, 200));
    EXPECT_EQ(backs, 2);
}

}  // namespace
}  // namespace tarvo
