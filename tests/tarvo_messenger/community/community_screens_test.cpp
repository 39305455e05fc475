/*
 * Drives the community pages as a user would, with clicks and keys on real widgets, and checks
 * what is shown, what is sent to the fake server and how the pages are laid out. Tests create a
 * server and its communities first, then the screen, which starts loading by itself; they wait for
 * the controller's state before looking at widgets. Widgets are found by object name, so renaming
 * one in a page breaks the lookups here.
 */
#include "tarvo_messenger/community_screens.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/community/community_member_list.h"
#include "tarvo_messenger/community/community_member_model.h"

#include "tarvo_messenger/community/community_catalog_controller.h"
#include "tarvo_messenger/community/community_info_controller.h"
#include "tarvo_messenger/group_bot_settings.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"
#include "tests/tarvo_messenger/community/community_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

// A ceiling in milliseconds for each wait, not a delay.
constexpr int kWaitMs = 10000;

// Looks a widget up by type and object name. A miss is recorded as a failure, but the test goes on
// with the null that is returned.
template <typename T>
T* child(QWidget& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_TRUE(found) << name.toStdString();
    return found;
}

// Asks whether the widget would be visible inside parent, whatever the state of the window around
// it. A missing widget counts as not shown and, unlike in child(), is no failure.
bool shown(QWidget& parent, const QString& name) {
    QWidget* widget = parent.findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(&parent);
}

// The rows of the member list whose role the viewer may change.
QStringList roleMenuRows(QWidget& screen) {
    QStringList rows;
    auto* list = screen.findChild<CommunityMemberList*>(u"members"_s);
    if (!list) return rows;
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // The row's default text is the user id, which is what the expected lists contain.
        if (index.data(CommunityMemberModel::RoleMenuRole).toBool()) rows.append(index.data().toString());
    }
    return rows;
}

// Picks a menu entry as a click would: the entry acts and the menu closes.
void choose(QMenu* menu, const QString& entry) {
    auto* action = menu->findChild<QAction*>(entry);
    // A failed assertion here leaves only choose(), not the test that called it.
    ASSERT_TRUE(action) << entry.toStdString();
    // The action is looked up before the menu closes and triggered after it, so the handler runs
    // with the menu already closed.
    menu->close();
    action->trigger();
}

template <typename T>
T* topLevel(const char* name) {
    // Dialogs are separate windows and are searched for among the application's top-level widgets.
    // Hidden ones are skipped, so a dialog that was dismissed but still exists is not mistaken for
    // a new one.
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
        QStringList roleMenus;  // the members whose rows offer the role menu
        const char* joinKey;
    };
    // The leave or delete text depends on role and type: s361 for leaving a group, s360 for
    // leaving a channel, s359 for the owner's delete. An admin such as ann may edit but has no
    // role menus; the owner has them for ann and bob but not for the owner's own row.
    const Case cases[] = {
        {"eve", "group", false, true, false, true, false, false, nullptr, {}, "s108"},
        {"eve", "channel", false, true, false, true, false, false, nullptr, {}, "s107"},
        {"bob", "group", false, false, true, true, false, true, "s361", {}, "s108"},
        {"bob", "channel", false, false, true, true, false, true, "s360", {}, "s107"},
        {"ann", "group", false, false, true, true, true, true, "s361", {}, "s108"},
        {"me", "group", false, false, true, true, true, true, "s359", {u"ann"_s, u"bob"_s}, "s108"},
        {"me", "channel", true, false, false, false, false, false, nullptr, {}, "s107"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.viewer) + " " + c.type + (c.deleted ? " deleted" : ""));
        // Each case gets its own server, so a deletion or sign-in cannot carry over to the next.
        CommunityServer s;
        s.addCommunity(kGardenId, c.type, "Garden", {{kMe, "owner"}, {"ann", "admin"}, {"bob", "member"}});
        s.server.withLock([&] {
            s.chats.setGroupBotsEnabled(kGardenId, true);
            if (c.deleted) s.chats.setFields(kGardenId, {{"deleted", true}});
            s.server.accounts().addUser("eve", "pw");
        });
        // kMe is already signed in by CommunityServer, so only other viewers need an account here.
        // The pointer is declared before the screen, which keeps the viewer's directory alive
        // until the screen is gone.
        std::unique_ptr<CommunityUser> other = std::string(c.viewer) == kMe ? nullptr : s.signIn(c.viewer);
        CommunityUser& viewer = other ? *other : *s.me;
        CommunityInfoScreen screen(*viewer.directory, QString::fromStdString(kGardenId));
        screen.resize(480, 900);
        screen.show();
        // No test code calls load(); showing the loaded state is up to the screen itself.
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
        // Checked in each case, even where the button is hidden, because its text follows the
        // community type and not the viewer.
        EXPECT_EQ(child<QPushButton>(screen, u"join"_s)->text(), l10n::tr(c.joinKey));
        EXPECT_EQ(roleMenuRows(screen), c.roleMenus);
        if (c.members) {
            // Every member is listed, with the label of their role.
            auto* members = child<CommunityMemberList>(screen, u"members"_s);
            // Rows are ordered by user id: ann is row 0, bob row 1 and me row 2.
            ASSERT_EQ(members->model()->rowCount(), 3);
            EXPECT_EQ(members->model()->index(2, 0).data().toString(), u"me"_s);
            EXPECT_EQ(members->model()->index(2, 0).data(CommunityMemberModel::RoleLabelRole).toString(),
                      l10n::tr("s330"));
            EXPECT_EQ(members->model()->index(1, 0).data(CommunityMemberModel::RoleLabelRole).toString(),
                      l10n::tr("s332"));
        }
    }
}

TEST(CommunityInfoScreenView, TheOwnerChangesRolesFromTheRowByMouseAndKeyboard) {
    CommunityServer s;
    s.addCommunity(kGardenId, "group", "Garden", {{kMe, "owner"}, {"ann", "admin"}, {"bob", "member"}});
    CommunityInfoScreen screen(*s.me->directory, QString::fromStdString(kGardenId));
    screen.resize(480, 900);
    screen.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.controller().state().loaded; }, kWaitMs));
    auto* members = child<CommunityMemberList>(screen, u"members"_s);
    QAbstractItemModel* model = members->model();
    ASSERT_EQ(model->rowCount(), 3);
    // Asks the server again at each call, so the count grows as the test proceeds.
    const auto roleRequests = [&] { return s.server.requestsTo("/api/v1/communities/role"); };

    // The owner's own row has no button; a click there opens nothing.
    const QModelIndex own = model->index(2, 0);
    EXPECT_TRUE(members->roleButtonRect(own).isEmpty());
    const QRect ownRow = members->visualRect(own);
    // Aims 20 px inside the row's right edge at mid height, since the empty button rectangle gives
    // no point to click.
    QTest::mouseClick(members->viewport(), Qt::LeftButton, {}, QPoint(ownRow.right() - 20, ownRow.center().y()));
    EXPECT_FALSE(members->openMenu());

    // A click on ann's button offers both roles; choosing one sends it.
    const QRect button = members->roleButtonRect(model->index(0, 0));
    ASSERT_FALSE(button.isEmpty());
    QTest::mouseClick(members->viewport(), Qt::LeftButton, {}, button.center());
    ASSERT_TRUE(members->openMenu());
    EXPECT_EQ(members->openMenu()->title(), l10n::tr("s356", {u"ann"_s}));
    QStringList labels;
    for (QAction* choice : members->openMenu()->actions()) labels.append(choice->text());
    EXPECT_EQ(labels, (QStringList{l10n::tr("s357"), l10n::tr("s358")}));
    choose(members->openMenu(), u"member"_s);
    // The recorded request alone is not enough: the label checked below changes only after the
    // reload, so the wait also needs busy to be false again.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return roleRequests().size() == 1 && !screen.controller().state().busy; }, kWaitMs));
    EXPECT_EQ(ordered_json::parse(roleRequests()[0].body),
              (ordered_json{{"id", kGardenId}, {"user_id", "ann"}, {"role", "member"}}));
    // The reload shows the server's new role in place.
    EXPECT_EQ(model->index(0, 0).data(CommunityMemberModel::RoleLabelRole).toString(), l10n::tr("s332"));

    // Keyboard: move to bob and press Enter.
    members->setFocus();
    // Starts from ann's row explicitly, so that one Down key lands on bob whatever the mouse part
    // left selected.
    members->setCurrentIndex(model->index(0, 0));
    QTest::keyClick(members, Qt::Key_Down);
    ASSERT_EQ(members->currentIndex().row(), 1);
    QTest::keyClick(members, Qt::Key_Return);
    ASSERT_TRUE(members->openMenu());
    EXPECT_EQ(members->openMenu()->title(), l10n::tr("s356", {u"bob"_s}));
    choose(members->openMenu(), u"admin"_s);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return roleRequests().size() == 2 && !screen.controller().state().busy; }, kWaitMs));
    // Index 1 is bob's request; ann's stays at index 0 in the same log.
    EXPECT_EQ(ordered_json::parse(roleRequests()[1].body)["role"], "admin");
    EXPECT_EQ(model->index(1, 0).data(CommunityMemberModel::RoleLabelRole).toString(), l10n::tr("s331"));

    // Enter on the owner's own row offers nothing.
    QTest::keyClick(members, Qt::Key_Down);
    ASSERT_EQ(members->currentIndex().row(), 2);
    QTest::keyClick(members, Qt::Key_Return);
    // Accepts either no menu at all or an earlier one that is no longer visible.
    EXPECT_FALSE(members->openMenu() && members->openMenu()->isVisible());
    EXPECT_EQ(roleRequests().size(), 2u);
}

TEST(CommunityInfoScreenView, ThousandsOfMembersCreateNoWidgetPerMember) {
    // Tall enough that the spare height holds twice the few members' 72 px rows.
    constexpr int kPageHeight = 1000;
    struct Page {
        qsizetype widgets = 0;
        int listHeight = 0;
        int rowsHeight = 0;  // all rows' height
    };
    // Builds a complete page with its own server and returns plain numbers, so that both
    // measurements start from the same conditions and nothing outlives the call. memberCount
    // leaves out the owner, so 3 gives four rows and 5000 gives 5001.
    const auto pageFor = [](int memberCount) {
        CommunityServer s;
        std::map<std::string, std::string> members{{kMe, "owner"}};
        for (int i = 0; i < memberCount; ++i) members.emplace("user" + std::to_string(i), "member");
        s.addCommunity(kGardenId, "group", "Garden", std::move(members));
        CommunityInfoScreen screen(*s.me->directory, QString::fromStdString(kGardenId));
        screen.resize(480, kPageHeight);
        screen.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen.controller().state().loaded; }, kWaitMs));
        QTest::qWait(0);  // anything deferred to the next turn
        Page page;
        page.widgets = screen.findChildren<QWidget*>().size();
        auto* list = screen.findChild<CommunityMemberList*>(u"members"_s);
        if (!list) {
            ADD_FAILURE() << "no member list";
            return page;
        }
        EXPECT_TRUE(list->isVisibleTo(&screen));
        EXPECT_EQ(list->model()->rowCount(), memberCount + 1);
        page.listHeight = list->height();
        // Takes the first row's height for all rows, so it holds only while rows are equally tall.
        page.rowsHeight = list->sizeHintForRow(0) * list->model()->rowCount();
        // The delete button stays on the page, below the list.
        auto* remove = screen.findChild<QPushButton*>(u"remove"_s);
        EXPECT_TRUE(remove && remove->isVisibleTo(&screen));
        if (remove) {
            // Maps the button's bottom edge into the screen's coordinates. A long list that pushed
            // the button off the page would give a value above the screen height.
            EXPECT_LE(remove->mapTo(&screen, QPoint(0, remove->height())).y(), screen.height());
        }
        return page;
    };
    const Page few = pageFor(3);
    const Page many = pageFor(5000);
    // Equal totals for 4 and 5001 rows show that rows are painted from the model and have no
    // widgets of their own.
    EXPECT_EQ(many.widgets, few.widgets);
    // A short list is as tall as its rows; a long one takes the page's spare
    // height and scrolls.
    EXPECT_EQ(few.listHeight, few.rowsHeight);
    // With 72 px rows the short list is 4 * 72 = 288 px high, so the long one must exceed 576 px
    // and still stay below the page's 1000 px.
    EXPECT_GT(many.listHeight, 2 * few.listHeight);
    EXPECT_LT(many.listHeight, kPageHeight);
}

TEST(CommunityInfoScreenView, LeavingAsksFirstAndANoSendsNothing) {
    CommunityServer s;
    // Someone else is the owner, because an owner's button would delete instead of leave.
    s.addCommunity(kGardenId, "group", "Garden", {{"olga", "owner"}, {kMe, "member"}});
    CommunityInfoScreen screen(*s.me->directory, QString::fromStdString(kGardenId));
    QSignalSpy closing(&screen, &CommunityInfoScreen::closeRequested);
    screen.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.controller().state().loaded; }, kWaitMs));
    child<QPushButton>(screen, u"remove"_s)->click();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (confirm = topLevel<QDialog>("confirmCommunityRemoval")); }, kWaitMs));
    confirm->findChild<QPushButton*>(u"cancel"_s)->click();
    // Gives a request sent by mistake 50 ms to reach the server; checking at once could pass too
    // early.
    QTest::qWait(50);
    EXPECT_TRUE(s.server.requestsTo("/api/v1/communities/leave").empty());
    child<QPushButton>(screen, u"remove"_s)->click();
    // Looks the dialog up again, since the pointer from the first round belongs to the dismissed
    // one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (confirm = topLevel<QDialog>("confirmCommunityRemoval")); }, kWaitMs));
    confirm->findChild<QPushButton*>(u"confirm"_s)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.count() == 1; }, kWaitMs));
    // Exactly one request in total also proves that the cancelled round sent none late.
    EXPECT_EQ(s.server.requestsTo("/api/v1/communities/leave").size(), 1u);
}

TEST(CommunityCatalogScreenView, ListsFiltersPagesAndClosesWithTheChosenKey) {
    CommunityServer s;
    // Three communities with two to a page: the first page fills two rows and offers "more", the
    // second adds one row and hides the button.
    s.server.withLock([&] { s.service.pageSize = 2; });
    s.addCommunity(kGardenId, "group", "Garden", {});
    s.addCommunity(kNewsId, "channel", "News", {});
    s.addCommunity(std::string(32, 'c'), "group", "Chess", {});
    CommunityCatalogScreen screen(*s.me->directory);
    QSignalSpy closing(&screen, &CommunityCatalogScreen::closeRequested);
    screen.show();
    auto* list = child<QListWidget>(screen, u"communities"_s);
    // Waits for busy to clear as well as for the rows, so that "more" is judged and clicked after
    // loading has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 2 && !screen.controller().state().busy; }, kWaitMs));
    EXPECT_TRUE(shown(screen, u"more"_s));
    EXPECT_FALSE(shown(screen, u"empty"_s));
    // The communities were created without members, hence the count "0". The last argument is
    // empty, and trimmed() removes any blank it leaves at the ends of the expected text.
    EXPECT_TRUE(list->item(1)->text().contains(l10n::tr("s336", {l10n::tr("s190"), u"0"_s, QString()}).trimmed()));
    child<QPushButton>(screen, u"more"_s)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 3 && !screen.controller().state().busy; }, kWaitMs));
    EXPECT_FALSE(shown(screen, u"more"_s));

    child<QLineEdit>(screen, u"search"_s)->setText(u"zzz"_s);
    // No wait is needed: the filter works at once on the rows already loaded.
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(shown(screen, u"empty"_s));  // "no communities" only when nothing was loaded
    // "new" finds "News", so matching ignores case and accepts part of a title.
    child<QLineEdit>(screen, u"search"_s)->setText(u"new"_s);
    ASSERT_EQ(list->count(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.count() == 1; }, kWaitMs));
    // The signal's first argument is the chat key, "@" plus the id.
    EXPECT_EQ(closing.at(0).at(0).toString(), u'@' + QString::fromStdString(kNewsId));
    // By the time the page asks to close, the chosen community is already in the account, so
    // whoever handles the signal can open it by its key.
    EXPECT_EQ(s.me->stored(kNewsId)["title"], "News");
}

TEST(CommunityCatalogScreenView, NothingLoadedShowsTheEmptyText) {
    CommunityServer s;
    CommunityCatalogScreen screen(*s.me->directory);
    screen.show();
    // No community was added, so the load returns nothing. This differs from the filtered list
    // above, which is empty while communities are loaded and shows no such text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(screen, u"empty"_s); }, kWaitMs));
    EXPECT_FALSE(shown(screen, u"more"_s));
}

// On a full HD window each page keeps its column within 840 px, centred in
// the room it has, while its app bar spans the window; on a narrow window the
// column takes the whole width.
TEST(CommunityPagesLayout, ColumnsStayCentredWithinThePageWidthOnAWideWindow) {
    CommunityServer s;
    s.addCommunity(kGardenId, "group", "Garden", {{kMe, "owner"}});
    const QString chat = QString::fromStdString(kGardenId);
    struct Case {
        const char* name;
        // Returns a new page that the caller must own. A function is stored instead of a page so
        // that each width starts with a fresh widget.
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"catalog", [&] { return new CommunityCatalogScreen(*s.me->directory); }},
        {"info", [&] { return new CommunityInfoScreen(*s.me->directory, chat); }},
        {"agents", [&] { return new GroupBotSettings(*s.me->directory, chat, true); }},
    };
    for (const Case& c : cases) {
        for (const int width : {1920, 480}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
            // Takes ownership, so the page is destroyed before the next width is tried and before
            // the server goes.
            std::unique_ptr<QWidget> page(c.make());
            page->resize(width, 900);
            page->show();
            // The scroll bars settle once the posted layout requests are done.
            QCoreApplication::sendPostedEvents();
            auto* column = page->findChild<QWidget*>(QString::fromLatin1(kPageColumnName));
            ASSERT_TRUE(column);
            // The page itself, or the viewport of the page's scroll area.
            const int room = column->parentWidget()->width();
            // Up to 24 px may be lost to a scroll bar beside the column.
            EXPECT_GE(room, width - 24);
            const int expected = std::min(room, kPageMaxWidth);
            EXPECT_EQ(column->width(), expected);
            // With a room of 1920 px and the 840 px limit the column starts at (1920 - 840) / 2 =
            // 540. With 480 px it fills the room and starts at 0.
            EXPECT_EQ(column->x(), (room - expected) / 2);
            // The bar is measured against the full window width, not the room, because a scroll
            // bar must not shorten it.
            EXPECT_EQ(child<QWidget>(*page, u"pageBar"_s)->width(), width);
        }
    }
}

}  // namespace
}  // namespace tarvo::test
