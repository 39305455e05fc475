/*
 * Checks where buttons end up, first in a bare DialogActionRow and then in whole dialogs. RowHost
 * holds fixed-size buttons in a widget that is not shown, lays them out at a chosen width, and the
 * row tests compare each rectangle with a table of expected lines. The last test opens dialogs
 * over a narrow and a wide window and reads their buttons through buttonsOf, which needs the
 * dialog shown and its layout up to date first.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "tarvo_messenger/connect/server_settings.h"
#include "tarvo_messenger/outgoing_preview_dialog.h"
#include "tarvo_messenger/safety/legal_links.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/dialog_action_row.h"
#include "tarvo_messenger/voice/missing_audio_devices.h"
#include "tarvo_messenger/voice/voice_recorder_dialog.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

constexpr int kButtonHeight = 40;
// Must equal the spacing the row applies between buttons, between lines and above the first line,
// because the expected positions are built from it. The button height, by contrast, is imposed by
// RowHost.
constexpr int kGap = 8;

// Buttons of the given widths in a row laid out at width; returns the buttons.
struct RowHost {
    explicit RowHost(const QList<int>& widths, DialogActionRow::Side side = DialogActionRow::Side::End) {
        row = new DialogActionRow(side);
        for (int width : widths) {
            auto* button = new QPushButton(&host);
            button->setFixedSize(width, kButtonHeight);
            buttons.append(button);
            row->addWidget(button);
        }
        // The host takes ownership of the row here and is already the parent of the buttons, so
        // the raw pointers stay valid as long as this struct lives.
        host.setLayout(row);
    }
    // The host is not shown, so the geometry is set on the row directly instead of waiting for a
    // resize to be delivered.
    void layOut(int width) {
        host.resize(width, row->heightForWidth(width));
        row->setGeometry(host.rect());
    }

    QWidget host;
    DialogActionRow* row;
    QList<QPushButton*> buttons;
};

// Lines fill from the last button backwards. At 413, 90 + 8 + 100 + 8 + 120 = 326 fits, but
// another 8 + 80 makes 414, so button 0 goes up alone. At 300 the 326 is already too wide, so
// buttons 2 and 3 stay at the bottom and 0 and 1 take 208 above them.
TEST(DialogActionRowTest, WrapsFromTheEndSoTheConfirmingActionStaysBottomRight) {
    struct Case {
        int width;
        QList<int> hidden;
        // Indices of the shown buttons, line by line from the top.
        QList<QList<int>> lines;
    };
    // 80 + 120 + 100 + 90 and three gaps: 414 on one line.
    const Case cases[] = {
        {500, {}, {{0, 1, 2, 3}}},
        {414, {}, {{0, 1, 2, 3}}},
        {413, {}, {{0}, {1, 2, 3}}},
        {300, {}, {{0, 1}, {2, 3}}},
        {150, {}, {{0}, {1}, {2}, {3}}},
        // A hidden button takes no room: 120 + 90 fit together, 80 does not.
        {300, {2}, {{0}, {1, 3}}},
        {300, {3}, {{0}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        RowHost row({80, 120, 100, 90});
        for (int index : c.hidden) row.buttons[index]->hide();
        row.layOut(c.width);
        // One gap lies above the first line and one between lines: two lines need 8 + 80 + 8 = 96,
        // four need 8 + 160 + 24 = 192.
        const int expectedHeight = kGap + int(c.lines.size()) * kButtonHeight + (int(c.lines.size()) - 1) * kGap;
        EXPECT_EQ(row.row->heightForWidth(c.width), expectedHeight);
        int top = kGap;
        for (const QList<int>& line : c.lines) {
            // Right-aligned, in order, one gap apart, all on one line.
            int right = c.width;
            for (auto it = line.crbegin(); it != line.crend(); ++it) {
                const QRect geometry = row.buttons[*it]->geometry();
                // QRect::right() is the last pixel inside, hence the + 1. At width 413 the 90 wide
                // button covers 323 to 412, so the edge expected for its left neighbour is 323 - 8
                // = 315.
                EXPECT_EQ(geometry.right() + 1, right) << "button " << *it;
                EXPECT_EQ(geometry.top(), top) << "button " << *it;
                right = geometry.left() - kGap;
            }
            top += kButtonHeight + kGap;
        }
    }
}

TEST(DialogActionRowTest, AsksForOneLineAndNeedsOnlyTheWidestButton) {
    RowHost row({80, 120, 100, 90});
    EXPECT_EQ(row.row->sizeHint(), QSize(414, kGap + kButtonHeight));
    EXPECT_EQ(row.row->minimumSize().width(), 120);
    // Hiding a button after the row was measured also proves that the hints are worked out anew:
    // the line shrinks to 286 and the widest button left is 100.
    row.buttons[1]->hide();
    EXPECT_EQ(row.row->sizeHint().width(), 80 + 100 + 90 + 2 * kGap);
    EXPECT_EQ(row.row->minimumSize().width(), 100);
}

// Aligned to the start, the row reads like text: lines filled from the first
// button, each line left-aligned.
TEST(DialogActionRowTest, AtTheStartWrapsFromTheFirstButton) {
    struct Case {
        int width;
        QList<int> hidden;
        QList<QList<int>> lines;
    };
    // At 413 the first three buttons take 316 and the fourth would bring it to 414, so button 3
    // drops to a second line; aligned to the end, the same width sends button 0 up instead.
    const Case cases[] = {
        {500, {}, {{0, 1, 2, 3}}},
        {413, {}, {{0, 1, 2}, {3}}},
        {300, {}, {{0, 1}, {2, 3}}},
        {150, {}, {{0}, {1}, {2}, {3}}},
        // With 120 hidden, 80 + 100 + 90 fit on one line.
        {300, {1}, {{0, 2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        RowHost row({80, 120, 100, 90}, DialogActionRow::Side::Start);
        for (int index : c.hidden) row.buttons[index]->hide();
        row.layOut(c.width);
        int top = kGap;
        for (const QList<int>& line : c.lines) {
            int left = 0;
            for (int index : line) {
                const QRect geometry = row.buttons[index]->geometry();
                EXPECT_EQ(geometry.left(), left) << "button " << index;
                EXPECT_EQ(geometry.top(), top) << "button " << index;
                left = geometry.right() + 1 + kGap;
            }
            top += kButtonHeight + kGap;
        }
        // The loop leaves top one gap beyond the last line, so that gap comes off: one line gives
        // 56 - 8 = 48.
        EXPECT_EQ(row.row->heightForWidth(c.width), top - kGap);
    }
}

// Every visible push button of the dialog, where it is inside the dialog.
QList<std::pair<QPushButton*, QRect>> buttonsOf(QDialog* dialog) {
    // Call it only once the dialog is shown, since isVisible() is false while a parent is hidden.
    // The search covers nested widgets too, so positions are mapped to dialog coordinates to be
    // comparable.
    QList<std::pair<QPushButton*, QRect>> found;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isVisible()) found.append({button, QRect(button->mapTo(dialog, QPoint(0, 0)), button->size())});
    return found;
}

// Dialogs open within the window they open over and never wider than 560:
// over the smallest window their actions wrap, all inside the dialog, the
// confirming one at the bottom right.
TEST(DialogFitTest, DialogsFitTheirWindowAndKeepTheirActionsInside) {
    struct Case {
        const char* name;
        std::function<QDialog*(QWidget*)> make;
        const char* confirming;
    };
    // Shared with the voice note case, whose lambda keeps copies of the pointers, so both objects
    // outlive the dialogs built on them.
    auto recorder = std::make_shared<MissingAudioRecorder>();
    auto player = std::make_shared<MissingAudioPlayer>();
    const Case cases[] = {
        {"outgoing preview, four actions",
         [](QWidget* host) -> QDialog* {
             OutgoingPreview preview{u"hello, can we meet tomorrow at 10?"_s,
                                     u"Hello! Can we meet tomorrow at 10:00? "_s.repeated(8), QString(64, u'a')};
             return new OutgoingPreviewDialog(
                 preview, [](QWidget*, const QString&) {}, host);
         },
         "outgoingSendResult"},
        {"outgoing preview, failed",
         [](QWidget* host) -> QDialog* {
             return new OutgoingPreviewDialog(OutgoingPreview{u"hello"_s, std::nullopt, {}}, {}, host);
         },
         "outgoingRetry"},
        {"server address",
         [](QWidget* host) -> QDialog* { return new ServerSettingsDialog(u"https://chat.example"_s, host); },
         "serverApply"},
        {"voice note",
         [recorder, player](QWidget* host) -> QDialog* {
             return new VoiceRecorderDialog(*recorder, *player, {}, host);
         },
         "voiceSend"},
    };
    for (const Case& c : cases) {
        for (const int windowWidth : {420, 1280}) {
            SCOPED_TRACE(std::string(c.name) + " over " + std::to_string(windowWidth));
            QWidget window;
            window.resize(windowWidth, 720);
            window.show();
            QDialog* dialog = c.make(&window);
            dialog->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            // Applies pending layout changes now; otherwise the rectangles read below could be
            // stale.
            dialog->layout()->activate();
            EXPECT_LE(dialog->width(), std::min(windowWidth, kDialogMaxWidth));
            const auto buttons = buttonsOf(dialog);
            ASSERT_FALSE(buttons.isEmpty());
            // A default QRect is invalid, so the assertion after the loop fails when no visible
            // button bears the expected name.
            QRect confirming;
            for (const auto& [button, at] : buttons) {
                SCOPED_TRACE(button->objectName().toStdString());
                EXPECT_TRUE(dialog->rect().contains(at));
                for (const auto& [other, otherAt] : buttons)
                    if (other != button) {
                        EXPECT_FALSE(at.intersects(otherAt)) << other->objectName().toStdString();
                    }
                if (button->objectName() == QLatin1String(c.confirming)) confirming = at;
            }
            ASSERT_TRUE(confirming.isValid());
            for (const auto& [button, at] : buttons) {
                EXPECT_LE(at.bottom(), confirming.bottom()) << button->objectName().toStdString();
                // Buttons on higher lines may reach further right; only those sharing the
                // confirming button's line must end before it.
                if (at.top() == confirming.top()) {
                    EXPECT_LE(at.right(), confirming.right());
                }
            }
            EXPECT_EQ(confirming.right(), dialog->width() - 1 - kDialogPadding);
            delete dialog;
        }
    }
}

}  // namespace
}  // namespace tarvo
