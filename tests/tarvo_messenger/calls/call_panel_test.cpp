#include "tarvo_messenger/calls/call_panel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "tarvo_messenger/calls/call_record.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/calls/call_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::await;
using test::kCallCloudChat;
using test::kDhChat;

class CallPanelTest : public test::CallFixture {
protected:
    CallPanelTest() {
        panel = std::make_unique<CallPanel>(*bobSide->calls, [this] { ++keyChecks; });
    }

    template <typename T>
    T* find(const char* name) {
        return panel->findChild<T*>(QLatin1String(name));
    }
    // The buttons that a user could see, in their order.
    QStringList shownButtons() {
        QStringList names;
        for (const char* name : {"callAccept", "callKeys", "callMute", "callEnd", "callDismiss"}) {
            auto* button = panel->findChild<QAbstractButton*>(QLatin1String(name));
            if (!button->isHidden()) names << QLatin1String(name);
        }
        return names;
    }
    void bobRings(const QString& chatId) {
        await(aliceSide->calls->start(chatId, u"bob"_s));
        bobSide->poll();
    }

    std::unique_ptr<CallPanel> panel;
    int keyChecks = 0;
};

TEST_F(CallPanelTest, TheBarShowsTheCallsStateAndItsButtons) {
    EXPECT_TRUE(panel->isHidden()) << "no call and no error: no bar at all";

    bobRings(kCallCloudChat);
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(find<QLabel>("callTitle")->text(), l10n::tr("s376") + u" · alice"_s);
    EXPECT_EQ(find<QLabel>("callMode")->text(), l10n::tr("s379"));
    EXPECT_EQ(shownButtons(), (QStringList{u"callAccept"_s, u"callEnd"_s}));
    EXPECT_EQ(find<QPushButton>("callEnd")->text(), l10n::tr("s385"));
    await(bobSide->calls->end());
    EXPECT_TRUE(panel->isHidden());

    aliceSide->poll();
    bobRings(kDhChat);
    EXPECT_EQ(find<QLabel>("callMode")->text(), l10n::tr("s378"));
    EXPECT_EQ(shownButtons(), (QStringList{u"callAccept"_s, u"callKeys"_s, u"callEnd"_s}));
    find<QPushButton>("callKeys")->click();
    EXPECT_EQ(keyChecks, 1);

    // While accepting, accept and end stay but cannot be pressed.
    server.script("POST", "/api/v1/calls/accept", [] {
        auto slow = test::FakeResponse::json({{"call", nlohmann::ordered_json::object()}});
        slow.delayBeforeHead = std::chrono::milliseconds(300);
        slow.status = 500;
        return slow;
    }());
    QCoro::Task<void> accepting = bobSide->calls->accept();
    EXPECT_EQ(shownButtons(), (QStringList{u"callAccept"_s, u"callKeys"_s, u"callEnd"_s}));
    EXPECT_FALSE(find<QPushButton>("callAccept")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("callEnd")->isEnabled());
    await(std::move(accepting));

    // The failure stays as the only line, with the dismiss button.
    EXPECT_EQ(shownButtons(), QStringList{u"callDismiss"_s});
    EXPECT_TRUE(find<QLabel>("callTitle")->isHidden());
    EXPECT_EQ(find<QLabel>("callError")->text(), l10n::tr("s367"));
    find<QPushButton>("callDismiss")->click();
    EXPECT_TRUE(panel->isHidden());
}

TEST_F(CallPanelTest, AConnectedCallOffersMuteAndHangUp) {
    aliceSide->poll();
    bobRings(kCallCloudChat);
    await(bobSide->calls->accept());
    EXPECT_EQ(find<QLabel>("callTitle")->text(), l10n::tr("s370") + u" · alice"_s);
    bobSide->media.last->report(MediaConnectionState::Connected);
    EXPECT_EQ(find<QLabel>("callTitle")->text(), l10n::tr("s377") + u" · alice"_s);
    EXPECT_EQ(shownButtons(), (QStringList{u"callMute"_s, u"callEnd"_s}));
    EXPECT_EQ(find<QPushButton>("callEnd")->text(), l10n::tr("s386"));
    auto* mute = find<QToolButton>("callMute");
    EXPECT_EQ(mute->toolTip(), l10n::tr("s383"));
    mute->click();
    EXPECT_TRUE(bobSide->calls->muted());
    EXPECT_EQ(mute->toolTip(), l10n::tr("s382"));
    EXPECT_EQ(mute->accessibleName(), l10n::tr("s382"));
}

TEST_F(CallPanelTest, TheButtonsWrapWhenTheBarIsNarrow) {
    bobRings(kDhChat);
    panel->show();
    auto* accept = find<QPushButton>("callAccept");
    auto* end = find<QPushButton>("callEnd");
    panel->resize(900, panel->heightForWidth(900));
    QCoreApplication::processEvents();
    EXPECT_EQ(accept->y(), end->y());
    const int wideHeight = panel->height();
    const int narrow = accept->sizeHint().width() + 40;
    panel->resize(narrow, panel->heightForWidth(narrow));
    QCoreApplication::processEvents();
    EXPECT_GT(end->y(), accept->y());
    EXPECT_GT(panel->height(), wideHeight);
}

TEST(CallStatusTest, NamesEveryKnownStateAndLeavesOthersAsTheyAre) {
    const std::pair<const char*, const char*> known[] = {
        {"preparing", "s368"}, {"ringing", "s369"}, {"connecting", "s370"},
        {"active", "s370"},    {"missed", "s371"},  {"declined", "s372"},
        {"cancelled", "s373"}, {"ended", "s374"},   {"disconnected", "s375"},
    };
    for (const auto& [state, key] : known) EXPECT_EQ(call_record::status(QLatin1String(state)), l10n::tr(key)) << state;
    EXPECT_EQ(call_record::status(u"on_hold"_s), u"on_hold"_s);
}

TEST_F(CallPanelTest, TheHistoryListsTheCallsAndFollowsThePolls) {
    QWidget context;
    context.show();
    QCoro::Task<void> showing = showCallHistory(&context, *bobSide->calls);
    QDialog* dialog = nullptr;
    for (int i = 0; i < 200 && !dialog; ++i) {
        await(test::sleepFor(std::chrono::milliseconds(10)));
        dialog = context.findChild<QDialog*>(u"callHistory"_s);
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), l10n::tr("s083"));
    EXPECT_EQ(dialog->findChild<QLabel*>(u"callHistoryLegend"_s)->text(), l10n::tr("s388"));
    EXPECT_FALSE(dialog->findChild<QLabel*>(u"callHistoryEmpty"_s)->isHidden());

    bobRings(kCallCloudChat);
    auto* list = dialog->findChild<QListWidget*>(u"callHistoryList"_s);
    EXPECT_TRUE(dialog->findChild<QLabel*>(u"callHistoryEmpty"_s)->isHidden());
    ASSERT_EQ(list->count(), 1);
    const QString created =
        QDateTime::fromSecsSinceEpoch(1760000000).toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    EXPECT_EQ(list->item(0)->text(), u"← alice\n"_s + l10n::tr("s369") + u" · "_s + created);

    dialog->findChild<QPushButton*>(u"callHistoryClose"_s)->click();
    await(std::move(showing));
}

}  // namespace
}  // namespace tarvo
