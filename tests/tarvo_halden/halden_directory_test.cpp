/*
 * Drives the directory list model and the HaldenDirectory widget from one stored account document.
 * Fixture loads that document through a ReliableClient into a DirectoryController and logs the
 * navigation callbacks as strings; Pane shows the widget on top of it. Row tests read the model
 * directly, while view tests send clicks, keys and context menu events and then compare the call
 * log, the model or the controller. A Fixture must be built before its Pane and outlive it, since
 * the pane's callbacks write into the fixture.
 */
#include "tarvo_halden/halden_directory.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_halden/halden_directory_rows.h"
#include "tarvo_halden/halden_presentation.h"
#include "tarvo_messenger/directory/directory_list_model.h"
#include "tarvo_messenger/directory/directory_row_delegate.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_requester.h"
#include "tests/support/icon_glyph_scan.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/memory_secure_store.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

const QString kA(32, u'a');
const QString kB(32, u'b');
const QString kC(32, u'c');
const QString kD(32, u'd');

// The sequence also forms the id, so messages in one document stay distinct: sequence 3 gives
// "m3". The sender is Anna and the recipient is the account's own user, which makes these messages
// count as unread.
ordered_json incoming(qint64 sequence, const QString& chatId) {
    return {{"id", "m" + std::to_string(sequence)},
            {"sequence", sequence},
            {"sender_id", "anna"},
            {"recipient_id", "me"},
            {"chat_id", toStd(chatId)},
            {"content", ordered_json::object()}};
}

// Anna's dh chat "Work" with `unread` messages; Bob's cloud chat "Work" with a
// queued send; a pinned chat titled "anna"; a group; a legacy chat with dave.
QByteArray listDocument(int unread) {
    const std::string a = toStd(kA), b = toStd(kB), c = toStd(kC), d = toStd(kD);
    ordered_json chats = ordered_json::object();
    chats[a] = {{"id", a}, {"mode", "dh"}, {"creator_id", "me"}, {"peer_id", "anna"}, {"title", "Work"}};
    chats[b] = {{"id", b}, {"mode", "cloud"}, {"creator_id", "me"}, {"peer_id", "bob"}, {"title", "Work"}};
    chats[c] = {{"id", c}, {"mode", "otp"}, {"creator_id", "me"}, {"peer_id", "zed"}, {"title", "anna"}};
    chats[d] = {{"id", d}, {"type", "group"}, {"mode", "cloud"}, {"title", "Garden"}, {"viewer_role", "member"}};
    // Chats are keyed by bare id in "chats" but by "@" plus id in "pinned", the same form the
    // tests use for row items and flags. Carl is a contact without a chat, which lets a search
    // match the contacts page alone.
    const ordered_json module = {
        {"contacts", {{"anna", "Anna"}, {"carl", "Carl"}}}, {"chats", chats}, {"pinned", {{"@" + c, true}}}};
    ordered_json messages = ordered_json::array();
    // An unread count of zero leaves the array empty. Sequences start at 1, above the document's
    // cursor of 0.
    for (int i = 1; i <= unread; ++i) messages.push_back(incoming(i, kA));
    // The first entry names a chat and marks Bob's row as pending. The second has no chat_id, just
    // a recipient, and is the sole source of the "dave" row, so removing it would remove the
    // legacy chat too.
    const ordered_json outbox = ordered_json::array({{{"chat_id", b},
                                                      {"sender_id", "me"},
                                                      {"recipient_id", "bob"},
                                                      {"client_message_id", std::string(32, '0')},
                                                      {"content", ordered_json::object()}},
                                                     {{"sender_id", "me"},
                                                      {"recipient_id", "dave"},
                                                      {"client_message_id", std::string(32, '1')},
                                                      {"content", ordered_json::object()}}});
    return jsonBytes({{"version", 1},
                      {"cursor", 0},
                      {"outbox", outbox},
                      {"messages", messages},
                      {"user_id", "me"},
                      {"modules", {{"directory-v1", module}}}});
}

// Members are built in declaration order, and the later ones take references to the earlier: the
// client needs storage and server, the directory needs client and transport. Reordering the
// declarations would hand out references to objects that are not built yet.
struct Fixture {
    explicit Fixture(int unread = 3)
        : storage(listDocument(unread)),
          client(storage, server, u"me"_s),
          transport(u"https://example.test"_s, QString()),
          directory(client, transport) {
        // The load has to finish here, because the tests read rows straight after construction.
        await(client.load());
    }

    // The callbacks are matched to DirectoryActions by position and append to the log in the order
    // they fire. A missing peer is logged as "-", which tells adding a contact from editing one.
    // The lambdas capture this, so the fixture must stay alive and in place while a pane holds
    // them.
    DirectoryActions actions() {
        return DirectoryActions{
            directory,
            [this](const QString& key, std::optional<qint64>) { calls.append(u"open "_s + key); },
            [this](const QString& peer) { calls.append(u"contact "_s + peer); },
            [this](const QString& peer) { calls.append(u"delete contact "_s + peer); },
            [this](const QString& key) { calls.append(u"delete chat "_s + key); },
            [this](const std::optional<QString>& peer) { calls.append(u"edit "_s + peer.value_or(u"-"_s)); },
            [this] { calls.append(u"new chat"_s); },
            [this](const QString& text) { calls.append(u"notice "_s + text); },
            [this] { calls.append(u"back"_s); },
        };
    }

    MemoryAccountStorage storage;
    FakeRequester server;
    ReliableClient client;
    ApiTransport transport;
    DirectoryController directory;
    QStringList calls;
};

// Returns null when the item has no row. The pointer refers to a row held by the model, so use it
// before the model changes.
const DirectoryRow* rowOf(const DirectoryListModel& model, const QString& item) {
    const int index = model.indexOf(item);
    return index < 0 ? nullptr : &model.row(index);
}

TEST(HaldenRows, TitlesSubtitlesAvatarsAndMarks) {
    Fixture f;
    DirectoryListModel model(f.directory, DirectoryListModel::Page::Chats, haldenChatRow, haldenContactRow);
    struct Case {
        QString item;
        QString title;
        QString subtitle;
        QString avatar;
        bool pending;
    };
    const QString cloud = l10n::tr("s060");
    // Pending is true just for Bob's chat and dave, the two targets of the outbox. The expected
    // titles also cover a record titled "anna" that belongs to the peer "zed": no contact is named
    // zed, so the record's title is shown.
    const Case cases[] = {
        // The contact name wins; the record's title stays in the subtitle.
        {u'@' + kA, u"Anna"_s, u"DH · Work · @anna"_s, u"A"_s, false},
        // Without a contact name the title is the record's and the subtitle leaves it out.
        {u'@' + kB, u"Work"_s, cloud + u" · @bob"_s, u"W"_s, true},
        // The avatar takes its letter before the pin prefix.
        {u'@' + kC, u"\U0001F4CC anna"_s, u"OTP · @zed"_s, u"A"_s, false},
        {u'@' + kD, u"Garden"_s, l10n::tr("s191"), u"G"_s, false},
        {u"dave"_s, u"dave"_s, u"LEGACY · @dave"_s, u"D"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.toStdString());
        const DirectoryRow* row = rowOf(model, c.item);
        // Stops the test before the null pointer is dereferenced. It also covers the direct rowOf
        // call after the loop, since the group is one of the cases.
        ASSERT_TRUE(row);
        EXPECT_EQ(row->title, c.title);
        EXPECT_EQ(row->subtitle, c.subtitle);
        EXPECT_EQ(row->avatarText, c.avatar);
        EXPECT_EQ(row->pending, c.pending);
    }
    EXPECT_EQ(rowOf(model, u'@' + kD)->mark, DirectoryRow::Mark::Group);
    EXPECT_EQ(model.row(0).item, u'@' + kC);  // pinned first
}

TEST(HaldenRows, BadgeCapsAtNinetyNine) {
    const struct {
        // The cases sit on both sides of the cap: 99 is still written out and 100 becomes "99+".
        // With the second argument false the same counts are printed in full, so 250 stays "250".
        int unread;
        QString text;
    } cases[] = {{1, u"1"_s}, {99, u"99"_s}, {100, u"99+"_s}, {250, u"99+"_s}};
    for (const auto& c : cases) {
        EXPECT_EQ(DirectoryRowDelegate::badgeText(c.unread, true), c.text);
        EXPECT_EQ(DirectoryRowDelegate::badgeText(c.unread, false), QString::number(c.unread));
    }
    Fixture f(100);
    DirectoryListModel model(f.directory, DirectoryListModel::Page::Chats, haldenChatRow, haldenContactRow);
    // The row keeps the true count; shortening happens in the delegate's text, not in the model.
    EXPECT_EQ(rowOf(model, u'@' + kA)->unread, 100);
}

// Builds the widget with the theme the edition's presentation supplies. It is shown at a fixed
// size because the tests rely on visibility, focus and row rectangles. Declare it after its
// Fixture so that it is destroyed first.
struct Pane {
    explicit Pane(Fixture& f) : pane(f.actions(), HaldenPresentation(u"Tarvo Halden"_s, PresetBot{}).theme()) {
        pane.resize(420, 640);
        pane.show();
    }
    QListView* list(const char* name) { return pane.findChild<QListView*>(QLatin1String(name)); }
    QToolButton* compose() { return pane.findChild<QToolButton*>(u"compose"_s); }

    HaldenDirectory pane;
};

TEST(HaldenDirectoryView, ArchiveSwitchAndSharedQuery) {
    Fixture f;
    // Archiving Bob's chat before the pane exists leaves four of the five chats in the normal list
    // and one behind the switch.
    await(f.directory.setChatFlag(u'@' + kB, u"archived"_s, true));
    Pane p(f);
    auto* chats = p.list("chatList");
    EXPECT_EQ(chats->model()->rowCount(), 4);
    p.pane.findChild<QCheckBox*>(u"archiveSwitch"_s)->setChecked(true);
    ASSERT_EQ(chats->model()->rowCount(), 1);
    EXPECT_EQ(chats->model()->index(0, 0).data().toString(), u"Work"_s);
    p.pane.findChild<QCheckBox*>(u"archiveSwitch"_s)->setChecked(false);

    // One query narrows both pages.
    QTest::keyClicks(p.pane.findChild<QLineEdit*>(u"search"_s), u"carl"_s);
    // No chat matches "carl" but one contact does, so a query applied to the visible page alone
    // would fail one of these two counts.
    EXPECT_EQ(chats->model()->rowCount(), 0);
    EXPECT_EQ(p.list("contactList")->model()->rowCount(), 1);
    auto* pages = chats->parentWidget();
    ASSERT_TRUE(qobject_cast<QStackedWidget*>(pages));
    // The list shares a stacked widget with its empty page, so a count of zero must also bring
    // that page to the front.
    EXPECT_EQ(qobject_cast<QStackedWidget*>(pages)->currentWidget()->objectName(), u"chatsEmpty"_s);
}

TEST(HaldenDirectoryView, TabsChangeComposeAndSwitch) {
    Fixture f;
    Pane p(f);
    EXPECT_EQ(p.compose()->toolTip(), l10n::tr("s186"));
    QTest::mouseClick(p.compose(), Qt::LeftButton);
    QTest::mouseClick(p.pane.findChild<QPushButton*>(u"contactsTab"_s), Qt::LeftButton);
    EXPECT_EQ(p.pane.tab(), 1);
    EXPECT_EQ(p.compose()->toolTip(), l10n::tr("s185"));
    EXPECT_FALSE(p.pane.findChild<QCheckBox*>(u"archiveSwitch"_s)->isVisible());
    QTest::mouseClick(p.compose(), Qt::LeftButton);
    // The same button was clicked once on each tab, so the log shows both meanings: a new chat
    // first, then the contact editor with no peer.
    EXPECT_EQ(f.calls, (QStringList{u"new chat"_s, u"edit -"_s}));
    // The compose button, the search icon and the empty pages draw icons, not glyphs.
    EXPECT_FALSE(p.compose()->icon().isNull());
    EXPECT_TRUE(p.compose()->text().isEmpty());
    EXPECT_EQ(test::iconGlyphTexts(&p.pane), QStringList());
}

TEST(HaldenDirectoryView, TabsAndSearchFollowALanguageChange) {
    // Declared first so that it is destroyed last, after the pane and the store that the language
    // platform points to.
    const l10n::LanguageScope scope;
    MemorySecureStore store;
    l10n::LanguagePlatform platform;
    platform.store = &store;
    platform.preferredLocales = [] { return QStringList{u"en-US"_s}; };
    await(l10n::initializeLanguage(platform));
    Fixture f;
    Pane p(f);
    // The pane already exists when the language changes, so its texts must be replaced in place.
    // Going to "hi" and back to "en" means a label that was set just once fails in at least one
    // pass if its texts differ.
    for (const char* code : {"hi", "en"}) {
        SCOPED_TRACE(code);
        await(l10n::selectLanguage(QString::fromLatin1(code)));
        EXPECT_EQ(p.pane.findChild<QPushButton*>(u"chatsTab"_s)->text(), l10n::tr("s182"));
        EXPECT_EQ(p.pane.findChild<QPushButton*>(u"contactsTab"_s)->text(), l10n::tr("s183"));
        EXPECT_EQ(p.pane.findChild<QLineEdit*>(u"search"_s)->placeholderText(), l10n::tr("s184"));
        EXPECT_EQ(p.pane.findChild<QCheckBox*>(u"archiveSwitch"_s)->text(), l10n::tr("tools_archive"));
        EXPECT_EQ(p.compose()->toolTip(), l10n::tr("s186"));
    }
}

TEST(HaldenDirectoryView, KeyboardOpensAndGoesBack) {
    Fixture f;
    Pane p(f);
    auto* chats = p.list("chatList");
    chats->setFocus();
    QTest::keyClick(chats, Qt::Key_Down);
    QTest::keyClick(chats, Qt::Key_Down);
    QTest::keyClick(chats, Qt::Key_Return);
    QTest::keyClick(chats, Qt::Key_Escape);
    const auto* model = qobject_cast<DirectoryListModel*>(chats->model());
    // The expected key is read from the current row, so the test does not depend on where the
    // first Down lands. It requires Return to open that row and Escape to go back, in that order
    // and with no other call.
    EXPECT_EQ(f.calls, (QStringList{u"open "_s + model->row(chats->currentIndex().row()).item, u"back"_s}));
}

TEST(HaldenDirectoryView, ActionSheetPinsAndDeletes) {
    Fixture f;
    Pane p(f);
    auto* chats = p.list("chatList");
    const QString key = u'@' + kA;
    const int row = qobject_cast<DirectoryListModel*>(chats->model())->indexOf(key);
    // visualRect answers in viewport coordinates, so the event goes to the viewport and the global
    // position is mapped from it. Using the list widget's own coordinates could shift the point by
    // its frame.
    const QPoint at = chats->visualRect(chats->model()->index(row, 0)).center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, chats->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(chats->viewport(), &menu);
    auto* pin = p.pane.findChild<QPushButton*>(u"pin"_s);
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->text(), l10n::tr("tools_pin"));
    QTest::mouseClick(pin, Qt::LeftButton);
    // The change is not awaited here, so both checks keep the event loop running until the
    // controller and then the model catch up. Another chat is already pinned, so index 0 also
    // requires the newly pinned one to come ahead of it.
    QTRY_VERIFY(f.directory.pinned(key));
    QTRY_COMPARE(qobject_cast<DirectoryListModel*>(chats->model())->indexOf(key), 0);

    // The pinned chat moved to the top.
    const QPoint top = chats->visualRect(chats->model()->index(0, 0)).center();
    QContextMenuEvent again(QContextMenuEvent::Mouse, top, chats->viewport()->mapToGlobal(top));
    QCoreApplication::sendEvent(chats->viewport(), &again);
    EXPECT_EQ(p.pane.findChild<QPushButton*>(u"pin"_s)->text(), l10n::tr("tools_unpin"));
    QTest::mouseClick(p.pane.findChild<QPushButton*>(u"delete"_s), Qt::LeftButton);
    // Pinning goes to the DirectoryController and leaves no entry in the log, whereas deletion is
    // handed to the callback. The exact list therefore checks both.
    EXPECT_EQ(f.calls, QStringList{u"delete chat "_s + key});
}

}  // namespace
}  // namespace tarvo::test
