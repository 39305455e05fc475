#include "tarvo_messenger/community_screens.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/community/community_catalog_controller.h"
#include "tarvo_messenger/community/community_info_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/tarvo_messenger/community/community_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

constexpr int kWaitMs = 10000;

template <typename T>
T* child(QWidget& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_TRUE(found) << name.toStdString();
    return found;
}

bool shown(QWidget& parent, const QString& name) {
    QWidget* widget = parent.findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(&parent);
}

template <typename T>
T* topLevel(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == QLatin1String(name)) return qobject_cast<T*>(widget);
    }
    return nullptr;
}

TEST(CommunityInfoScreenView, EachViewerSeesTheControlsOfTheirRole) {
    struct Case {
        const char* viewer;
        const char* type;
        bool deleted;
        bool join, notifications, bots, edit, members;
        const char* removeKey;  // null: no leave or delete button
        int roleMenus;
        const char* joinKey;
    };
    const Case cases[] = {
        {"eve", "group", false, true, false, true, false, false, nullptr, 0, "s108"},
        {"eve", "channel", false, true, false, true, false, false, nullptr, 0, "s107"},
        {"bob", "group", false, false, true, true, false, true, "s361", 0, "s108"},
        {"bob", "channel", false, false, true, true, false, true, "s360", 0, "s107"},
        {"ann", "group", false, false, true, true, true, true, "s361", 0, "s108"},
        {"me", "group", false, false, true, true, true, true, "s359", 2, "s108"},
        {"me", "channel", true, false, false, false, false, false, nullptr, 0, "s107"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.viewer) + " " + c.type + (c.deleted ? " deleted" : ""));
        CommunityServer s;
        s.addCommunity(kGardenId, c.type, "Garden", {{kMe, "owner"}, {"ann", "admin"}, {"bob", "member"}});
        s.server.withLock([&] {
            s.service.setGroupBotsEnabled(kGardenId, true);
            if (c.deleted) s.service.setCommunityFields(kGardenId, {{"deleted", true}});
            s.server.accounts().addUser("eve", "pw");
        });
        std::unique_ptr<CommunityUser> other = std::string(c.viewer) == kMe ? nullptr : s.signIn(c.viewer);
        CommunityUser& viewer = other ? *other : *s.me;
        CommunityInfoScreen screen(*viewer.directory, QString::fromStdString(kGardenId));
        screen.resize(480, 900);
        screen.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen.controller().state().loaded; }, kWaitMs));
        EXPECT_EQ(child<QLabel>(screen, u"title"_s)->text(), u"Garden"_s);
        EXPECT_EQ(shown(screen, u"join"_s), c.join);
        EXPECT_EQ(shown(screen, u"notifications"_s), c.notifications);
        EXPECT_EQ(shown(screen, u"bots"_s), c.bots && !c.deleted);
        EXPECT_EQ(shown(screen, u"edit"_s), c.edit);
        EXPECT_EQ(shown(screen, u"membersHeading"_s), c.members);
        EXPECT_EQ(shown(screen, u"remove"_s), c.removeKey != nullptr);
        if (c.removeKey) {
            EXPECT_EQ(child<QPushButton>(screen, u"remove"_s)->text(), l10n::tr(c.removeKey));
        }
        EXPECT_EQ(child<QPushButton>(screen, u"join"_s)->text(), l10n::tr(c.joinKey));
        QTest::qWait(0);  // replaced member rows go on the next turn
        EXPECT_EQ(screen.findChildren<QToolButton*>(u"roleMenu"_s).size(), c.roleMenus);
    }
}

TEST(CommunityInfoScreenView, LeavingAsksFirstAndANoSendsNothing) {
    CommunityServer s;
    s.addCommunity(kGardenId, "group", "Garden", {{"olga", "owner"}, {kMe, "member"}});
    CommunityInfoScreen screen(*s.me->directory, QString::fromStdString(kGardenId));
    QSignalSpy closing(&screen, &CommunityInfoScreen::closeRequested);
    screen.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.controller().state().loaded; }, kWaitMs));
    child<QPushButton>(screen, u"remove"_s)->click();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (confirm = topLevel<QDialog>("confirmCommunityRemoval")); }, kWaitMs));
    confirm->findChild<QPushButton*>(u"cancel"_s)->click();
    QTest::qWait(50);
    EXPECT_TRUE(s.server.requestsTo("/api/v1/communities/leave").empty());
    child<QPushButton>(screen, u"remove"_s)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return (confirm = topLevel<QDialog>("confirmCommunityRemoval")); }, kWaitMs));
    confirm->findChild<QPushButton*>(u"confirm"_s)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.count() == 1; }, kWaitMs));
    EXPECT_EQ(s.server.requestsTo("/api/v1/communities/leave").size(), 1u);
}

TEST(CommunityCatalogScreenView, ListsFiltersPagesAndClosesWithTheChosenKey) {
    CommunityServer s;
    s.server.withLock([&] { s.service.pageSize = 2; });
    s.addCommunity(kGardenId, "group", "Garden", {});
    s.addCommunity(kNewsId, "channel", "News", {});
    s.addCommunity(std::string(32, 'c'), "group", "Chess", {});
    CommunityCatalogScreen screen(*s.me->directory);
    QSignalSpy closing(&screen, &CommunityCatalogScreen::closeRequested);
    screen.show();
    auto* list = child<QListWidget>(screen, u"communities"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 2 && !screen.controller().state().busy; }, kWaitMs));
    EXPECT_TRUE(shown(screen, u"more"_s));
    EXPECT_FALSE(shown(screen, u"empty"_s));
    EXPECT_TRUE(list->item(1)->text().contains(l10n::tr("s336", {l10n::tr("s190"), u"0"_s, QString()}).trimmed()));
    child<QPushButton>(screen, u"more"_s)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 3 && !screen.controller().state().busy; }, kWaitMs));
    EXPECT_FALSE(shown(screen, u"more"_s));

    child<QLineEdit>(screen, u"search"_s)->setText(u"zzz"_s);
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(shown(screen, u"empty"_s));  // "no communities" only when nothing was loaded
    child<QLineEdit>(screen, u"search"_s)->setText(u"new"_s);
    ASSERT_EQ(list->count(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.count() == 1; }, kWaitMs));
    EXPECT_EQ(closing.at(0).at(0).toString(), u'@' + QString::fromStdString(kNewsId));
    EXPECT_EQ(s.me->stored(kNewsId)["title"], "News");
}

TEST(CommunityCatalogScreenView, NothingLoadedShowsTheEmptyText) {
    CommunityServer s;
    CommunityCatalogScreen screen(*s.me->directory);
    screen.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(screen, u"empty"_s); }, kWaitMs));
    EXPECT_FALSE(shown(screen, u"more"_s));
}

}  // namespace
}  // namespace tarvo::test
