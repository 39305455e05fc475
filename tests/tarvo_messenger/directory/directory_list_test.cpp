/*
 * Tests the list model that turns the directory into rows for the chat and contact pages. A
 * document with one chat of each relevant kind is loaded, a model is built with the plain row
 * builders, and every field of each row is compared in order. The last test edits the directory
 * while signal spies watch the model, telling updates in place from full resets.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/directory/directory_list_model.h"
#include "tarvo_messenger/directory/directory_row.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/directory/directory_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

// Bob's pinned cloud chat with 120 unread, carol's archived otp chat "Work", a
// muted channel, a queued send to dave without record, and two contacts.
QByteArray listDocument() {
    // Eve's contact has an empty name and bob's chat an empty title, so that the rows have to show
    // what stands in for missing text.
    const ordered_json module = json(R"({"contacts":{"bob":"Bob","eve":""},
        "chats":{"<A>":{"id":"<A>","mode":"cloud","creator_id":"me","peer_id":"bob","title":""},
                 "<B>":{"id":"<B>","mode":"otp","creator_id":"me","peer_id":"carol","title":"Work"},
                 "<C>":{"id":"<C>","type":"channel","mode":"cloud","title":"News","viewer_role":"member","viewer_muted":true}},
        "pinned":{"@<A>":true},"archived":{"@<B>":true}})");
    std::vector<ordered_json> messages;
    // None of these messages is marked as read, so all 120 count as unread in bob's chat.
    for (qint64 sequence = 1; sequence <= 120; ++sequence)
        messages.push_back(message(sequence, "bob", kMe, chatId('A')));
    return document(module, messages, {queued("dave")});
}

struct RowCase {
    QString item;
    QString title;
    QString subtitle;
    QString avatar;
    DirectoryRow::Mark mark;
    bool pinned;
    int unread;
};

void expectRows(const DirectoryListModel& model, const std::vector<RowCase>& expected) {
    // The count is checked first because the loop indexes expected by row. A failed assertion
    // leaves only this helper, not the test that called it.
    ASSERT_EQ(model.rowCount(), int(expected.size()));
    for (int i = 0; i < model.rowCount(); ++i) {
        const DirectoryRow& row = model.row(i);
        const RowCase& c = expected[i];
        SCOPED_TRACE(c.item.toStdString());
        EXPECT_EQ(row.item, c.item);
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.subtitle, c.subtitle);
        EXPECT_EQ(row.avatarText, c.avatar);
        EXPECT_EQ(row.mark, c.mark);
        EXPECT_EQ(row.pinned, c.pinned);
        EXPECT_EQ(row.unread, c.unread);
    }
}

DirectoryListModel* plainModel(DirectoryController& directory, DirectoryListModel::Page page) {
    // The directory is passed on as the parent and so owns the model, which is why no test deletes
    // it.
    return new DirectoryListModel(directory, page, plainChatRow, plainContactRow, &directory);
}

TEST(DirectoryList, PlainChatRowsInDirectoryOrderWithoutArchived) {
    DirectoryFixture f(listDocument());
    auto* model = plainModel(f.directory, DirectoryListModel::Page::Chats);
    using M = DirectoryRow::Mark;
    // The pinned chat comes first, and the archived one is left out. Its subtitle ends in the
    // first six characters of the chat id, here "aaaaaa". The title falls back to the contact
    // name, and dave, who has no contact, appears under his id.
    expectRows(
        *model,
        {
            {chatKeyOf('A'), u"Bob"_s, l10n::tr("s060") + u" · @bob · aaaaaa"_s, u"B"_s, M::Letter, true, 120},
            {u"dave"_s, u"dave"_s, l10n::tr("s079"), u"D"_s, M::Letter, false, 0},
            {chatKeyOf('C'), u"News"_s, l10n::tr("s190") + u" · "_s + l10n::tr("s192"), u"C"_s, M::Channel, false, 0},
        });
    model->setShowingArchived(true);
    // The switch shows archived chats instead of the others, not in addition to them. The row is
    // titled by the peer, and the chat's own title moves to the subtitle.
    expectRows(*model, {{chatKeyOf('B'), u"carol"_s, u"OTP · Work"_s, u"C"_s, M::Letter, false, 0}});
    model->setQuery(u"nothing like it"_s);
    EXPECT_EQ(model->rowCount(), 0);
}

TEST(DirectoryList, PlainContactRowsSortedByName) {
    DirectoryFixture f(listDocument());
    auto* model = plainModel(f.directory, DirectoryListModel::Page::Contacts);
    using M = DirectoryRow::Mark;
    // An empty name sorts before "Bob", leaves the title empty and gives "?" as the avatar.
    expectRows(*model, {
                           {u"eve"_s, QString(), u"@eve"_s, u"?"_s, M::Letter, false, 0},
                           {u"bob"_s, u"Bob"_s, u"@bob"_s, u"B"_s, M::Letter, false, 0},
                       });
    // The query ignores case, so "BO" finds "Bob".
    model->setQuery(u"BO"_s);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->row(0).item, u"bob"_s);
}

TEST(DirectoryList, ShortChatIdShownWholeAndContactWithoutRecord) {
    // A stored chat id shorter than six characters, and a contact's legacy chat.
    const ordered_json module = json(R"({"contacts":{"zoe":"Zoe"},
        "chats":{"abc":{"id":"abc","mode":"dh","creator_id":"me","peer_id":"bob"}}})");
    // Sequence 3 is newer than 2, so the chat "abc" is row 0 and zoe's legacy chat row 1.
    DirectoryFixture f(document(module, {message(3, "bob", kMe, u"abc"_s), message(2, "zoe", kMe)}));
    auto* model = plainModel(f.directory, DirectoryListModel::Page::Chats);
    ASSERT_EQ(model->rowCount(), 2);
    // Three characters are all the id has, so the subtitle ends in the full "abc" instead of a cut
    // of six.
    EXPECT_EQ(model->row(0).subtitle, u"DH · @bob · abc"_s);
    EXPECT_EQ(model->row(1).subtitle, u"@zoe"_s);
}

TEST(DirectoryList, FollowsTheDocumentInPlaceOrByReset) {
    DirectoryFixture f(listDocument());
    auto* model = plainModel(f.directory, DirectoryListModel::Page::Chats);
    // The spies are attached after the model was filled, so they count only what the edits below
    // cause.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);

    // Reading changes one row's badge: the row changes in place.
    await(f.directory.markRead(chatKeyOf('A')));
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    // The first argument of the first dataChanged is the top left index. The assertion above makes
    // sure that there is an emission to read.
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(model->row(0).unread, 0);

    // Archiving takes the chat out of the list.
    await(f.directory.setChatFlag(chatKeyOf('A'), u"archived"_s, true));
    // The total is still one, so the reset came from archiving alone.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model->indexOf(chatKeyOf('A')), -1);
    model->setShowingArchived(true);
    EXPECT_NE(model->indexOf(chatKeyOf('A')), -1);
}

}  // namespace
}  // namespace tarvo::test
