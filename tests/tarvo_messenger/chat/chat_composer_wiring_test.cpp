#include <gtest/gtest.h>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/calls/call_controller.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/composer/composer_controller.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/safety/safety_settings.h"
#include "tests/support/async.h"
#include "tests/support/fake_calls.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_outgoing_preparation.h"
#include "tests/tarvo_messenger/chat/chat_screen_wiring_fixture.h"

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

namespace tarvo {
namespace {

// The composer as the assembled chat screen connects it: its status, drafts
// error, call state, preview report and teardown.
class ChatComposerWiringTest : public test::ChatScreenWiringTest {
protected:
    // Opens a new cloud chat and waits until its composer can save drafts.
    QString openChat(ChatScreen& chat) {
        const QString key = createChat();
        chat.controller().openChat(key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return chat.composerController()->draftsLoaded(); }, 5000));
        return key;
    }
    QPlainTextEdit* field() const { return slot(u"composer"_s)->findChild<QPlainTextEdit*>(u"composerField"_s); }
    void type(const QString& text) {
        field()->setFocus();
        QTest::keyClicks(field(), text);
    }
    QLabel* label(const QString& name) const { return screen->findChild<QLabel*>(name); }
    // The messages sent to the server.
    std::vector<test::RecordedRequest> posted() const {
        std::vector<test::RecordedRequest> sent;
        for (test::RecordedRequest& request : server.requestsTo("/api/v1/messages")) {
            if (request.method == "POST") sent.push_back(std::move(request));
        }
        return sent;
    }
    // The first visible dialog named name below the window, waited for.
    template <typename T = QDialog>
    T* dialog(const QString& name) {
        T* found = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                found = nullptr;
                for (T* candidate : window->findChildren<T*>(name)) {
                    if (candidate->isVisible()) found = candidate;
                }
                return found != nullptr;
            },
            5000);
        return shown ? found : nullptr;
    }
};

TEST_F(ChatComposerWiringTest, AQueuedMessageShowsItsStatusUntilTheRefreshWritesItsOwn) {
    ChatScreen& chat = makeScreen();
    openChat(chat);
    QStringList shown;  // the status line after each change of the screen
    QObject::connect(&chat.controller(), &ChatScreenController::stateChanged, [&] {
        const QString text = label(u"statusLine"_s)->text();
        if (shown.isEmpty() || shown.back() != text) shown << text;
    });
    type(u"hi bob"_s);
    QTest::keyClick(field(), Qt::Key_Return);
    // Queued, then a cycle delivers it and writes its own status. A send during a running
    // cycle joins it, so the delivering cycle may be the next tick's.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return posted().size() == 1u && shown.back() == l10n::tr("s053") && !chat.controller().state().refreshing;
        },
        10000))
        << shown.join(u" | "_s).toStdString();
    ASSERT_TRUE(shown.contains(l10n::tr("s079"))) << shown.join(u" | "_s).toStdString();
    EXPECT_LT(shown.indexOf(l10n::tr("s079")), shown.lastIndexOf(l10n::tr("s053")));
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(ChatComposerWiringTest, AFailedDraftSaveShowsTheDraftErrorLineForTheRestOfTheScreen) {
    ChatScreen& chat = makeScreen();
    openChat(chat);
    QLabel* line = label(u"draftError"_s);
    EXPECT_FALSE(line->isVisible());

    // The drafts key cannot be made: the save 250 ms after typing fails.
    store.setUnavailable(true);
    type(u"draft"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->isVisible(); }, 5000));
    EXPECT_EQ(line->text(), l10n::tr("tools_draft_error"));
    EXPECT_EQ(chat.controller().state().draftError, l10n::text("tools_draft_error"));

    // A later save that succeeds leaves the line: the drafts lost meanwhile stay lost.
    store.setUnavailable(false);
    type(u" more"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account->client->moduleSnapshot(u"local-drafts-v1"_s).empty(); }, 5000));
    EXPECT_TRUE(line->isVisible());
}

TEST_F(ChatComposerWiringTest, TheVoiceButtonIsOffWhileACallIsUnderWay) {
    auto& calls = server.calls();
    const std::string callChat(32, '7');
    const std::string call(32, 'f');
    server.withLock([&] { server.chats().addDirect(callChat, "bob", "alice", "cloud"); });
    ChatScreen& chat = makeScreen();
    openChat(chat);
    const auto voice = [&] { return slot(u"composer"_s)->findChild<QToolButton*>(u"composerVoice"_s); };
    ASSERT_TRUE(voice()->isVisible());
    EXPECT_TRUE(voice()->isEnabled());

    server.withLock([&] { calls.placeCall(call, callChat, "bob", json::object()); });
    test::await(chat.controller().calls().poll());
    ASSERT_TRUE(chat.controller().state().hasCall);
    EXPECT_FALSE(voice()->isEnabled());
    // The composer of a chat opened during the call starts with the button off.
    openChat(chat);
    EXPECT_FALSE(voice()->isEnabled());

    server.withLock([&] { calls.patch(call, {{"state", "ended"}}); });
    test::await(chat.controller().calls().poll());
    ASSERT_FALSE(chat.controller().state().hasCall);
    EXPECT_TRUE(voice()->isEnabled());
}

TEST_F(ChatComposerWiringTest, ThePreviewOfAProcessedMessageReportsTheProcessing) {
    auto& preparation = server.outgoingPreparation();
    const std::string processing(64, 'b');
    server.withLock([&] { preparation.setReady("HI BOB", "text/plain", processing); });
    ChatScreen& chat = makeScreen();
    openChat(chat);
    type(u"hi bob"_s);
    QTest::keyClick(field(), Qt::Key_Return);
    QDialog* preview = dialog(u"outgoingPreview"_s);
    ASSERT_NE(preview, nullptr);
    auto* report = preview->findChild<QPushButton*>(u"outgoingReport"_s);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->text(), l10n::tr("safety_report"));
    report->click();

    // The report opens over the preview, which stays for the user's choice.
    auto* reporting = dialog<ReportDialog>(u"reportDialog"_s);
    ASSERT_NE(reporting, nullptr);
    EXPECT_EQ(reporting->parentWidget(), preview);
    reporting->findChild<QPlainTextEdit*>(u"reportReason"_s)->setPlainText(u"not what I wrote"_s);
    reporting->findChild<QPushButton*>(u"reportSubmit"_s)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requestsTo("/api/v1/safety/reports").empty(); }, 5000));
    const json body = json::parse(server.requestsTo("/api/v1/safety/reports").back().body);
    EXPECT_EQ(body.at("kind"), "ai");
    EXPECT_EQ(body.at("processing_id"), processing);
    EXPECT_TRUE(preview->isVisible());

    preview->findChild<QPushButton*>(u"outgoingSendResult"_s)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted().size() == 1; }, 5000));
    const json sent = json::parse(posted().front().body);
    EXPECT_EQ(sent.at("content").at("body"), QByteArray("HI BOB").toBase64().toStdString());
}

TEST_F(ChatComposerWiringTest, LeavingTheScreenCancelsAServerPreparationInsteadOfShowingItsFailure) {
    auto& preparation = server.outgoingPreparation();
    server.withLock([&] { preparation.setDelay(std::chrono::seconds(20)); });
    ChatScreen& chat = makeScreen();
    openChat(chat);
    type(u"hi bob"_s);
    QTest::keyClick(field(), Qt::Key_Return);
    ComposerController& composer = *chat.composerController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer.state().outgoingProcessing; }, 5000));

    // As after a sign-out: the screen is torn down and its transport closed.
    chat.controller().dispose();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !composer.state().sending; }, 5000));
    QCoreApplication::processEvents();
    for (QDialog* shown : window->findChildren<QDialog*>(u"outgoingPreview"_s)) EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(account->client->document().outboxSize(), 0);
    // The text stays as the chat's draft, and the last save stores it.
    EXPECT_EQ(composer.draftOf(composer.openKey()), u"hi bob"_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !account->client->moduleSnapshot(u"local-drafts-v1"_s).empty(); }, 5000));
}

}  // namespace
}  // namespace tarvo
