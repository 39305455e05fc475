/*
 * Tests the contact editor, the new-chat controller and the dialogs around them against a
 * directory backed by a scripted server. The first tests drive editor and controller directly and
 * compare results, state and recorded request bodies. The dialog tests start a coroutine that
 * opens a dialog, find that dialog among the visible top-level widgets, click its buttons by
 * object name, and only then await the answer. That order matters, because the task finishes only
 * once the dialog has been answered.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoroTask>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/contact_dialog.h"
#include "tarvo_messenger/directory/contact_editor.h"
#include "tarvo_messenger/directory/new_chat_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/new_chat_dialog.h"
#include "tests/tarvo_messenger/directory/served_directory.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

// Takes the first match that is visible, so a dialog that was closed but still exists under the
// same name is passed over. Returns null when none matches or the match is not a T, so callers
// assert the pointer before using it.
template <typename T>
T* topLevel(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == QLatin1String(name)) return qobject_cast<T*>(widget);
    }
    return nullptr;
}

// Escape as the dialog receives it, without running any other event.
void pressEscape(QWidget* dialog) {
    // sendEvent delivers the event before it returns and does not take ownership, so an event on
    // the stack is enough.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &escape);
}

// The name of "long" has 81 characters, one more than the 80 a contact link accepts, while "bob"
// stays well inside that limit.
QByteArray withContacts() {
    const std::string text = R"({"contacts":{"bob":"Bob","long":")" + std::string(81, 'n') + R"("}})";
    return document(json(text.c_str()));
}

TEST(ContactEditor, SavesTrimmedFieldsAndShowsFailures) {
    ServedDirectory s;
    ContactEditor editor(*s.directory, std::nullopt);
    EXPECT_TRUE(await(editor.save(u"  bob "_s, u" Bob B  "_s)));
    // Only the first request to this path is checked, because a save may be followed by a fetch of
    // the contacts from the same path.
    const auto sent = s.server.requestsTo("/api/v1/contacts");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().method, "POST");
    EXPECT_EQ(sent.front().body, R"({"peer_id":"bob","name":"Bob B"})");
    EXPECT_EQ(s.directory->contacts()->value(u"bob"_s), u"Bob B"_s);

    // A server error comes back as a false result plus an error key in the state, not as an
    // exception out of save.
    s.server.script("POST", "/api/v1/contacts", FakeResponse::error(500, "boom"));
    EXPECT_FALSE(await(editor.save(u"carol"_s, u"C"_s)));
    EXPECT_EQ(editor.state(), (ContactEditorState{false, u"s201"_s}));
}

TEST(ContactEditor, DeletesOnlySavedContactsAndBuildsTheirLink) {
    ServedDirectory s(withContacts());
    ContactEditor saved(*s.directory, u"bob"_s);
    // "zed" is not among the stored contacts, so there is nothing to delete and the saved name
    // falls back to the id itself.
    ContactEditor stranger(*s.directory, u"zed"_s);
    EXPECT_TRUE(saved.canDelete());
    EXPECT_FALSE(stranger.canDelete());
    EXPECT_EQ(stranger.savedName(), u"zed"_s);

    const auto link = saved.contactLink();
    ASSERT_TRUE(link);
    // The match stops at the server parameter and leaves its value open; on failure the whole link
    // is printed.
    EXPECT_TRUE(link->contains(u"username=bob&name=Bob&server="_s)) << link->toStdString();
    // A saved name over 80 characters makes no link.
    ContactEditor tooLong(*s.directory, u"long"_s);
    // Asking for the link has a side effect: the refusal also leaves its error key in the state,
    // which the next check reads.
    EXPECT_FALSE(tooLong.contactLink());
    EXPECT_EQ(tooLong.state().errorKey, u"action_invalid"_s);

    EXPECT_TRUE(await(saved.remove()));
    EXPECT_EQ(s.server.requestsTo("/api/v1/contacts/delete").front().body, R"({"peer_id":"bob"})");
}

TEST(NewChatController, RetrySendsTheSameChatId) {
    ServedDirectory s;
    s.server.withLock([&] { s.server.accounts().addUser("bob", "pw"); });
    NewChatController controller(*s.directory);
    controller.setMode(u"dh"_s);
    // The scripted error answers the first attempt only, so the second create below reaches the
    // normal handling. The id has to survive the failure, since a repeated id is what lets the
    // server treat the retry as the same chat.
    s.server.script("POST", "/api/v1/chats", FakeResponse::error(500, "boom"));
    EXPECT_FALSE(await(controller.create(u" bob "_s, u" Plans "_s)));
    EXPECT_EQ(controller.state(), (NewChatState{u"dh"_s, false, u"s277"_s}));
    // The first attempt passed padded text and this one does not; both must send the same trimmed
    // values.
    const auto key = await(controller.create(u"bob"_s, u"Plans"_s));
    EXPECT_EQ(key, u'@' + controller.chatId());
    const auto sent = s.server.requestsTo("/api/v1/chats");
    std::vector<ordered_json> posts;
    for (const auto& request : sent) {
        // The chat list is read from this same path, so requests with other methods are left out
        // of the count.
        if (request.method == "POST") posts.push_back(ordered_json::parse(request.body));
    }
    // One post from the failed attempt and one from the retry; the loop below requires the same
    // fields in both.
    ASSERT_EQ(posts.size(), 2u);
    for (const ordered_json& body : posts) {
        EXPECT_EQ(body["id"], controller.chatId().toStdString());
        EXPECT_EQ(body["peer_id"], "bob");
        EXPECT_EQ(body["mode"], "dh");
        EXPECT_EQ(body["title"], "Plans");
    }
    // A new dialog draws a new id.
    EXPECT_NE(NewChatController(*s.directory).chatId(), controller.chatId());
}

TEST(ContactDialogView, FieldsAndActionsFollowWhatIsEdited) {
    ServedDirectory s(withContacts());
    QWidget host;
    // Without a peer the dialog is for a new contact, and username and initialName prefill it.
    // With a peer the id is fixed and the name comes from the directory.
    struct Case {
        const char* name;
        std::optional<QString> peer;
        std::optional<QString> username;
        std::optional<QString> initialName;
        QString id;
        QString nameText;
        bool idEditable;
        bool deleteShown;
        bool copyShown;
    };
    // For "zed" no name is stored, so the name field shows the id; the link can still be copied,
    // but there is no contact to delete.
    const Case cases[] = {
        {"from a contact link", std::nullopt, u"ada"_s, u"Ada"_s, u"ada"_s, u"Ada"_s, true, false, false},
        {"saved contact", u"bob"_s, std::nullopt, std::nullopt, u"bob"_s, u"Bob"_s, false, true, true},
        {"peer without a saved name", u"zed"_s, std::nullopt, std::nullopt, u"zed"_s, u"zed"_s, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog lives on the stack although it has a parent. It is destroyed at the end of
        // each round, before host, and so removes itself from host's children in time.
        ContactDialog dialog(*s.directory, c.peer, c.username, c.initialName, &host);
        EXPECT_EQ(dialog.findChild<QLineEdit*>(u"contactId"_s)->text(), c.id);
        EXPECT_EQ(dialog.findChild<QLineEdit*>(u"contactName"_s)->text(), c.nameText);
        EXPECT_EQ(dialog.findChild<QLineEdit*>(u"contactId"_s)->isEnabled(), c.idEditable);
        // A button that does not apply is expected not to exist at all, rather than to be hidden.
        EXPECT_EQ(dialog.findChild<QPushButton*>(u"delete"_s) != nullptr, c.deleteShown);
        EXPECT_EQ(dialog.findChild<QPushButton*>(u"copyLink"_s) != nullptr, c.copyShown);
    }
}

TEST(ContactDialogView, DecliningTheDeletionKeepsTheDialogOpen) {
    ServedDirectory s(withContacts());
    QWidget host;
    host.show();
    // A QCoro task runs at once up to its first suspension, so the dialog is already open when
    // this call returns and can be looked up directly.
    auto task = editContact(&host, *s.directory, u"bob"_s);
    auto* dialog = topLevel<ContactDialog>("contactDialog");
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"delete"_s), Qt::LeftButton);
    // The confirmation must open without blocking, because the click has to return before the test
    // can find it and answer it.
    auto* confirm = topLevel<QDialog>("confirmContactDeletion");
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm->findChild<QPushButton*>(u"cancel"_s), Qt::LeftButton);
    // Lets whatever the declined answer set off run first, so that a closing dialog or a delete
    // request would show up in the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(s.server.requestsTo("/api/v1/contacts/delete").empty());
    // The task is still waiting for the dialog; without this click the await below would have
    // nothing to end it.
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"cancel"_s), Qt::LeftButton);
    EXPECT_FALSE(await(std::move(task)));
}

TEST(NewChatDialogView, CancelAnswersNothingAndSendsNothing) {
    ServedDirectory s;
    QWidget host;
    host.show();
    auto task = createChatDialog(&host, *s.directory, u"bob"_s);
    auto* dialog = topLevel<NewChatDialog>("newChatDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLineEdit*>(u"recipient"_s)->text(), u"bob"_s);
    EXPECT_TRUE(dialog->findChild<QPushButton*>(u"mode_cloud"_s)->isChecked());
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"mode_otp"_s), Qt::LeftButton);
    // Only the beginning of the explanation is compared, so text may follow the localized part.
    EXPECT_TRUE(dialog->findChild<QLabel*>(u"explanation"_s)->text().startsWith(l10n::tr("s273")));
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"cancel"_s), Qt::LeftButton);
    EXPECT_FALSE(await(std::move(task)));
    // Covers every path, not just the chats: opening, prefilling, switching the mode and
    // cancelling must all stay local.
    EXPECT_TRUE(s.server.requests().empty());
}

TEST(NewChatDialogView, CreatedChatKeyIsTheAnswer) {
    ServedDirectory s;
    s.server.withLock([&] { s.server.accounts().addUser("bob", "pw"); });
    QWidget host;
    host.show();
    auto task = createChatDialog(&host, *s.directory, u"bob"_s);
    auto* dialog = topLevel<NewChatDialog>("newChatDialog");
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"create"_s), Qt::LeftButton);
    EXPECT_FALSE(dialog->findChild<QPushButton*>(u"create"_s)->isEnabled());  // busy while the request runs
    // The button is read before this await, since the dialog may be gone once the task has
    // finished.
    const auto key = await(std::move(task));
    ASSERT_TRUE(key);
    // The chat must already be in the directory when its key is handed over, so that a caller can
    // look it up at once.
    EXPECT_TRUE(s.directory->chatByKey()->contains(*key));
}

TEST(RequestDialogs, EscapeAndClosingWaitForTheRunningRequest) {
    // While the request runs, neither key nor window closes the dialog, so
    // the saved contact or created chat reaches its caller.
    ServedDirectory s;
    s.server.withLock([&] { s.server.accounts().addUser("bob", "pw"); });
    QWidget host;
    host.show();

    auto contact = editContact(&host, *s.directory, std::nullopt, u"bob"_s, u"Bob"_s);
    auto* contactDialog = topLevel<ContactDialog>("contactDialog");
    ASSERT_TRUE(contactDialog);
    // No events run between these steps, so the request is surely still on its way.
    contactDialog->findChild<QPushButton*>(u"save"_s)->click();
    // Both ways of closing are tried before any await, while the click's request cannot have been
    // answered yet.
    pressEscape(contactDialog);
    contactDialog->close();
    EXPECT_TRUE(contactDialog->isVisible());
    // Awaiting runs the events, the request completes, and the result is true even though two
    // attempts to close came before it.
    EXPECT_TRUE(await(std::move(contact)));
    EXPECT_EQ(s.directory->contacts()->value(u"bob"_s), u"Bob"_s);

    auto chat = createChatDialog(&host, *s.directory, u"bob"_s);
    auto* chatDialog = topLevel<NewChatDialog>("newChatDialog");
    ASSERT_TRUE(chatDialog);
    chatDialog->findChild<QPushButton*>(u"create"_s)->click();
    pressEscape(chatDialog);
    chatDialog->close();
    EXPECT_TRUE(chatDialog->isVisible());
    const auto key = await(std::move(chat));
    ASSERT_TRUE(key);
    EXPECT_TRUE(s.directory->chatByKey()->contains(*key));

    // Idle again, Escape cancels as before.
    auto idle = createChatDialog(&host, *s.directory, u"bob"_s);
    // The finished dialog had the same object name; the visibility test in topLevel keeps it from
    // being picked here.
    auto* idleDialog = topLevel<NewChatDialog>("newChatDialog");
    ASSERT_TRUE(idleDialog);
    pressEscape(idleDialog);
    EXPECT_FALSE(await(std::move(idle)));
}

}  // namespace
}  // namespace tarvo::test
