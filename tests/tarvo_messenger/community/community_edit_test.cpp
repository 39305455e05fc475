/*
 * Checks the form that creates or edits a community, first through its controller and then through
 * the dialog around it. Whether the controller gets an existing record decides the mode: without
 * one it makes up an id and posts to the create path, with one it posts changes to the update
 * path. The server's answer is stored in the account only if it succeeds and fits the community
 * asked for; otherwise save() returns nothing and sets an error key. The dialog adds length limits
 * and must stay open while a save is running.
 */
#include "tarvo_messenger/community/community_edit_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroTask>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/community/community_edit_dialog.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/community/community_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

const std::string kCreatePath = "/api/v1/communities/create";
const std::string kUpdatePath = "/api/v1/communities/update";

// Lists the top-level keys of a request body in the order they were sent. Comparing the full list
// also catches a field that should not be there.
std::vector<std::string> keysOf(const std::string& body) {
    std::vector<std::string> keys;
    const ordered_json parsed = ordered_json::parse(body);
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    return keys;
}

// Both fields lose their outer whitespace, including tabs and line breaks, before they are sent.
TEST(CommunityEdit, CreatingSendsTheTrimmedFieldsAndStoresTheCommunity) {
    CommunityServer s;
    CommunityEditController edit(*s.me->directory, std::nullopt);
    ASSERT_TRUE(edit.creating());
    edit.setType(u"channel"_s);
    edit.setType(u"forum"_s);  // not a kind: ignored
    const std::optional<ordered_json> record = await(edit.save(u"  News \n"_s, u"\tDaily news  "_s));
    ASSERT_TRUE(record);
    const auto creates = s.server.requestsTo(kCreatePath);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(keysOf(creates.at(0).body), (std::vector<std::string>{"id", "type", "title", "description"}));
    const ordered_json sent = ordered_json::parse(creates.at(0).body);
    EXPECT_EQ(sent["type"], "channel");
    EXPECT_EQ(sent["title"], "News");
    EXPECT_EQ(sent["description"], "Daily news");
    // The id comes from the controller and is known before the server answers, which is what makes
    // a retry under the same id possible.
    EXPECT_EQ(sent["id"], edit.communityId().toStdString());
    const ordered_json stored = s.me->stored(edit.communityId().toStdString());
    // The role was not among the fields sent, so finding it shows that the server's answer was
    // stored and not a copy of the request.
    EXPECT_EQ(stored["viewer_role"], "owner");
    EXPECT_EQ(stored["type"], "channel");
}

// A gateway error does not tell whether the server acted on the request. Keeping the id means that
// the retry names the same community instead of asking for another one.
TEST(CommunityEdit, ARetryAfterAFailureSendsTheSameId) {
    CommunityServer s;
    CommunityEditController edit(*s.me->directory, std::nullopt);
    s.server.script("POST", kCreatePath, FakeResponse::error(502, "gateway"));
    EXPECT_FALSE(await(edit.save(u"Garden"_s, QString())));
    EXPECT_EQ(edit.state().errorKey, u"s339"_s);
    EXPECT_FALSE(edit.state().busy);
    // The server refuses an empty title; the dialog leaves that to it.
    EXPECT_FALSE(await(edit.save(u"   "_s, QString())));
    ASSERT_TRUE(await(edit.save(u"Garden"_s, QString())));
    const auto creates = s.server.requestsTo(kCreatePath);
    // The three requests are the scripted failure, the refused blank title and the successful
    // retry, so positions 0 and 2 are compared.
    ASSERT_EQ(creates.size(), 3u);
    EXPECT_EQ(ordered_json::parse(creates.at(0).body)["id"], ordered_json::parse(creates.at(2).body)["id"]);
    // Without a call to setType() the kind is a group.
    EXPECT_EQ(ordered_json::parse(creates.at(0).body)["type"], "group");
    // The id belongs to one controller, so a second form does not reuse it.
    CommunityEditController other(*s.me->directory, std::nullopt);
    EXPECT_NE(other.communityId(), edit.communityId());
}

TEST(CommunityEdit, EditingSendsNoTypeAndOnlyOwnersAndAdminsMayEdit) {
    CommunityServer s;
    s.addCommunity(kGardenId, "group", "Garden", {{kMe, "admin"}, {"bob", "member"}});
    // The record has no description; the form then starts with an empty field instead of failing.
    const ordered_json record = {{"id", kGardenId}, {"type", "group"}, {"title", "Garden"}};
    CommunityEditController edit(*s.me->directory, record);
    EXPECT_FALSE(edit.creating());
    EXPECT_EQ(edit.initialTitle(), u"Garden"_s);
    EXPECT_EQ(edit.initialDescription(), QString());
    // The kind of an existing community is fixed: the call changes nothing, and the update request
    // has no type field at all.
    edit.setType(u"channel"_s);
    EXPECT_EQ(edit.state().type, u"group"_s);
    ASSERT_TRUE(await(edit.save(u"Garden club"_s, u"Roses"_s)));
    const auto updates = s.server.requestsTo(kUpdatePath);
    EXPECT_EQ(keysOf(updates.at(0).body), (std::vector<std::string>{"id", "title", "description"}));
    EXPECT_EQ(s.me->stored(kGardenId)["title"], "Garden club");

    // Bob is only a member, but his form opens with the same record. The refusal comes from the
    // server, and nothing may be stored in his account after it.
    auto bob = s.signIn("bob");
    CommunityEditController bobs(*bob->directory, record);
    EXPECT_FALSE(await(bobs.save(u"Mine now"_s, QString())));
    EXPECT_EQ(bobs.state().errorKey, u"s339"_s);
    EXPECT_TRUE(bob->stored(kGardenId).is_null());
}

TEST(CommunityEdit, AnAnswerForAnotherCommunityIsNotStored) {
    CommunityServer s;
    CommunityEditController edit(*s.me->directory, std::nullopt);
    // A well-formed success, but for a different id than the one requested. Storing it would add a
    // community to the account that the user did not ask for.
    s.server.script("POST", kCreatePath,
                    FakeResponse::json({{"id", kNewsId}, {"type", "group"}, {"viewer_role", "owner"}}));
    EXPECT_FALSE(await(edit.save(u"Garden"_s, QString())));
    EXPECT_EQ(edit.state().errorKey, u"s339"_s);
    EXPECT_TRUE(s.me->stored(kNewsId).is_null());
}

TEST(CommunityEditDialogView, TheFieldsKeepTheirLimitsAndEditingHasNoKind) {
    CommunityServer s;
    CommunityEditDialog create(*s.me->directory, std::nullopt);
    EXPECT_EQ(create.windowTitle(), l10n::tr("s334"));
    // The widgets are looked up by object name, so renaming one in the dialog breaks these tests.
    auto* title = create.findChild<QLineEdit*>(u"communityTitle"_s);
    auto* description = create.findChild<QPlainTextEdit*>(u"communityDescription"_s);
    ASSERT_TRUE(title && description);
    title->setText(QString(100, u'x'));
    EXPECT_EQ(title->text().size(), CommunityEditDialog::kMaxTitle);
    // QPlainTextEdit has no maximum length of its own, unlike QLineEdit, so the dialog has to cut
    // the text itself, also when it is set from code.
    description->setPlainText(QString(1200, u'y'));
    EXPECT_EQ(description->toPlainText().size(), CommunityEditDialog::kMaxDescription);
    ASSERT_TRUE(create.findChild<QPushButton*>(u"type_channel"_s));
    create.findChild<QPushButton*>(u"type_channel"_s)->click();
    EXPECT_EQ(create.controller().state().type, u"channel"_s);

    const ordered_json record = {{"id", kGardenId}, {"type", "group"}, {"title", "Garden"}, {"description", "Roses"}};
    CommunityEditDialog edit(*s.me->directory, record);
    EXPECT_EQ(edit.windowTitle(), l10n::tr("s340"));
    // The buttons for the kind are absent when editing, not just disabled, which fits the
    // controller ignoring a change.
    EXPECT_EQ(edit.findChild<QPushButton*>(u"type_channel"_s), nullptr);
    EXPECT_EQ(edit.findChild<QLineEdit*>(u"communityTitle"_s)->text(), u"Garden"_s);
    EXPECT_EQ(edit.findChild<QPlainTextEdit*>(u"communityDescription"_s)->toPlainText(), u"Roses"_s);
}

// Closing during a save would leave the caller without the community that the server may already
// have made, so Escape and close() must both have no effect until the answer is in.
TEST(CommunityEditDialogView, EscapeAndClosingWaitForTheRunningSave) {
    CommunityServer s;
    QWidget host;
    host.show();
    // The task runs up to its first wait on the call itself, so the dialog is already on screen
    // although nothing has been awaited.
    auto editing = editCommunity(&host, *s.me->directory, std::nullopt);
    CommunityEditDialog* dialog = nullptr;
    // editCommunity() hands out no pointer to its dialog. It is a window of its own, so it is
    // found among the top-level widgets by its name and visibility.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == u"communityEditDialog"_s) {
            dialog = qobject_cast<CommunityEditDialog*>(widget);
        }
    }
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>(u"communityTitle"_s)->setText(u"News"_s);
    // No events run between these steps, so the request is surely still on its way.
    dialog->findChild<QPushButton*>(u"save"_s)->click();
    ASSERT_TRUE(dialog->controller().state().busy);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers the key press directly, without the event queue, so the reply cannot
    // slip in between.
    QApplication::sendEvent(dialog, &escape);
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    // Waiting lets events run again: the save finishes, the dialog ends by itself, and the earlier
    // attempts to close it have not turned the result into a cancellation.
    const std::optional<ordered_json> saved = await(std::move(editing));
    ASSERT_TRUE(saved);  // the caller gets the community the server made, and opens it
    EXPECT_EQ(saved->at("title"), "News");
}

}  // namespace
}  // namespace tarvo::test
