/*
 * Drives the assembled chat screen through its own widgets and checks that clicks, keys and menu
 * entries arrive where they should: at the controller, the fake server, the desktop host or the
 * speaker. A typical test builds the screen, creates a chat, places a message from bob on the
 * server, refreshes and then opens the chat. Widgets are found by object name, so renaming one
 * breaks its test even if the behaviour stays the same. Bubbles, dialogs and requests appear while
 * the event loop runs, so their arrival is polled with a time limit instead of being checked right
 * after the action.
 */
#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/attachments/voice_note.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bubbles/message_bubble.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/composer/composer.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/conversation_pane.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/dh_dialog.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/notifications/notifications.h"
#include "tarvo_messenger/posts/post_view.h"
#include "tarvo_messenger/safety/safety_settings.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/timeline/pane_footer.h"
#include "tarvo_messenger/timeline/pending_status.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tarvo_messenger/voice/audio_devices.h"
#include "tarvo_messenger/voice/voice_bubble_view.h"
#include "tests/support/async.h"
#include "tests/support/fake_attachments.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_history_service.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_safety.h"
#include "tests/tarvo_messenger/chat/chat_screen_wiring_fixture.h"

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

namespace tarvo {
namespace {

using test::ChatScreenWiringTest;
using test::ToastHost;

// The message is on the server and fetched before the chat is opened, so the bubble has to come
// from stored history and not from a live arrival.
TEST_F(ChatScreenWiringTest, OpeningAChatShowsItsStoredMessagesAsBubbles) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    bobWrites(key);
    refresh();
    chat.controller().openChat(key);
    ConversationPane* pane = chat.conversationPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->key().text(), key);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(slot(u"conversationPane"_s), pane);
    // The pane exists as soon as the chat is opened, but its bubbles may come later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->findChildren<MessageBubble*>().isEmpty(); }, 5000));
    // The cast gives null both for a missing widget and for one of another type under that name,
    // so this also proves that a real composer sits there.
    EXPECT_NE(qobject_cast<Composer*>(slot(u"composer"_s)), nullptr);
}

TEST_F(ChatScreenWiringTest, ClosingTheScreenTakesItsBubblesDownBeforeTheController) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    bobWrites(key);
    refresh();
    chat.controller().openChat(key);
    // A guarded pointer, because the pane is destroyed during the test and its state is read
    // afterwards.
    QPointer<ConversationPane> pane = chat.conversationPane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane && !pane->findChildren<MessageBubble*>().isEmpty(); }, 5000));
    // An incoming bubble watches the controller's processing results until it goes.
    bool paneOutlivedController = false;
    // destroyed is emitted from the controller's own destructor. If the pane is already gone by
    // then, the guarded pointer is null and the flag stays false.
    QObject::connect(&chat.controller(), &QObject::destroyed, [&] { paneOutlivedController = !pane.isNull(); });
    delete window;
    // The fixture's destructor deletes the window too, so it must find null here.
    window = nullptr;
    EXPECT_FALSE(paneOutlivedController);
}

TEST_F(ChatScreenWiringTest, TheToolbarsMenusAndWindowButtonsReachTheirTargets) {
    ToastHost host;
    ChatScreen& chat = makeScreen(&host);
    const QString key = createChat();
    chat.controller().openChat(key);
    // ASSERT_NE leaves just the lambda: a missing action is recorded as a failure and spares the
    // null call, but the test itself goes on.
    const auto trigger = [&](const QString& name) {
        auto* action = chat.findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name.toStdString();
        action->trigger();
    };
    trigger(u"action_desktop_minimize"_s);
    trigger(u"action_desktop_quit"_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.minimized == 1 && host.quits == 1; }, 2000));

    // The chat menu is filled as it opens, from the open chat's state.
    auto* chatMenu = chat.findChild<QMenu*>(u"menu_s091"_s);
    ASSERT_NE(chatMenu, nullptr);
    // Emitting the signal by hand fills the menu without opening a popup. The entries are looked
    // up after it, since they are made at that moment.
    Q_EMIT chatMenu->aboutToShow();
    auto* images = chatMenu->findChild<QAction*>(u"images"_s);
    ASSERT_NE(images, nullptr);
    // The starting value is read and not assumed, so the test checks a flip and holds whichever
    // default the directory has.
    const bool before = chat.controller().directory().autoImages(key);
    EXPECT_EQ(images->isChecked(), before);
    EXPECT_NE(chatMenu->findChild<QAction*>(u"delete"_s), nullptr);
    images->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return chat.controller().directory().autoImages(key) != before; }, 5000));
    // The menu is filled again to pick up the new setting, and the entry is looked up afresh
    // because the earlier pointer may belong to the previous filling.
    Q_EMIT chatMenu->aboutToShow();
    EXPECT_EQ(chatMenu->findChild<QAction*>(u"images"_s)->isChecked(), !before);

    // The safety menu acts on the open chat's peer.
    auto* safety = chat.findChild<QMenu*>(u"menu_safety_title"_s);
    ASSERT_NE(safety, nullptr);
    Q_EMIT safety->aboutToShow();
    EXPECT_NE(safety->findChild<QAction*>(u"safety_report"_s), nullptr);
    EXPECT_NE(safety->findChild<QAction*>(u"safety_block"_s), nullptr);
}

TEST_F(ChatScreenWiringTest, SendingFromTheComposerReachesTheServerOnTheNextRefresh) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    chat.controller().openChat(key);
    ASSERT_NE(chat.composerController(), nullptr);
    // Typing starts after the drafts are loaded, so a late load cannot touch the text in the
    // field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.composerController()->draftsLoaded(); }, 5000));
    auto* field = slot(u"composer"_s)->findChild<QPlainTextEdit*>(u"composerField"_s);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, u"hi bob"_s);
    // Taken right before Return, so requests made while the chat was being set up do not count as
    // the send.
    const std::size_t before = countRequests("/api/v1/messages");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return countRequests("/api/v1/messages") > before; }, 5000));
    refresh();
    // An empty outbox shows that the client regards the message as delivered; the loop below
    // checks the server's side of the same claim.
    EXPECT_EQ(account->client->document().outboxSize(), 0);
    bool stored = false;
    server.withLock([&] {
        // The default "" keeps a record without a sender_id from throwing; it just does not match.
        for (const json& record : messages->messages()) stored = stored || record.value("sender_id", "") == "alice";
    });
    EXPECT_TRUE(stored);
}

TEST_F(ChatScreenWiringTest, AnUnsentMessageShowsItsMarkAfterTwoSecondsAndARetryAfterAFailedFlush) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    chat.controller().openChat(key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.composerController()->draftsLoaded(); }, 5000));
    // Set up before the text is typed, so the send itself meets the error and the message stays in
    // the outbox as pending.
    fail("POST", "/api/v1/messages", 500);
    auto* field = slot(u"composer"_s)->findChild<QPlainTextEdit*>(u"composerField"_s);
    field->setFocus();
    QTest::keyClicks(field, u"hi bob"_s);
    QTest::keyClick(field, Qt::Key_Return);
    ConversationPane* pane = chat.conversationPane();
    // Searches anew on each call instead of keeping a pointer, because the timeline may replace
    // its bubbles between two polls.
    const auto pendingBubble = [&]() -> MessageBubble* {
        for (auto* bubble : pane->findChildren<MessageBubble*>()) {
            if (bubble->pending()) return bubble;
        }
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return pendingBubble() != nullptr; }, 5000));
    // Hidden for the first 2 s after the send.
    auto* mark = pendingBubble()->findChild<PendingStatus*>();
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(mark->isShown());
    // The timeline follows the message just sent.
    const QString sent =
        QString::fromStdString(account->client->document().outboxEntry(0).value("client_message_id", ""));
    // The message is the first entry of the outbox, and its id is read while it is still waiting
    // there; once the retry succeeds, the outbox is empty.
    EXPECT_EQ(pane->timeline().controller().inputs().followClientMessageId, sent);

    // The automatic refresh's flush fails: the mark becomes a retry button.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.controller().state().outboxPending; }, 5000));
    // Assigned inside the polled condition. The wait returns as soon as that condition holds, so
    // the pointer is still fresh when the button is clicked below.
    QToolButton* retry = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            MessageBubble* bubble = pendingBubble();
            retry = bubble ? bubble->findChild<QToolButton*>(u"pendingRetry"_s) : nullptr;
            return retry && retry->isVisible();
        },
        5000));
    EXPECT_EQ(retry->toolTip(), l10n::tr("tools_send_error"));
    QTest::mouseClick(retry, Qt::LeftButton);
    // The outbox empties when the message has gone through, so this proves that the button sends
    // and does not merely hide the mark.
    ASSERT_TRUE(QTest::qWaitFor([&] { return account->client->document().outboxSize() == 0; }, 5000));
}

TEST_F(ChatScreenWiringTest, TheReplyBeingWrittenShowsAboveTheComposerUntilClosed) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    // A reply needs a message to answer, so bob writes one first; his text is what the preview
    // must quote at the end.
    bobWrites(key);
    refresh();
    chat.controller().openChat(key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.composerController()->draftsLoaded(); }, 5000));
    ConversationPane* pane = chat.conversationPane();
    QToolButton* reply = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            reply = pane->findChild<QToolButton*>(u"replyButton"_s);
            return reply != nullptr;
        },
        5000));
    // The preview is part of the pane from the start and is shown or hidden, so the same pointer
    // serves the whole test.
    auto* preview = pane->findChild<ReplyPreview*>();
    EXPECT_FALSE(preview->isVisible());
    QTest::mouseClick(reply, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->isVisible(); }, 5000));
    EXPECT_FALSE(preview->findChild<QLabel*>(u"replyAuthor"_s)->text().isEmpty());
    EXPECT_EQ(preview->findChild<QLabel*>(u"replyText"_s)->text(), u"hello"_s);
    QTest::mouseClick(preview->findChild<QToolButton*>(u"replyClose"_s), Qt::LeftButton);
    // Closing must clear the reply in the composer's state as well as hide the preview; otherwise
    // the next message could still go out as a reply. Both are checked without waiting, so they
    // have to change during the click itself.
    EXPECT_FALSE(chat.composerController()->state().reply.has_value());
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(ChatScreenWiringTest, TheKeyButtonOfAMessageThatCannotBeOpenedOpensTheKeyDialog) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    const std::string chatId = screen->controller().directory().entry(key).chatId.toStdString();
    server.withLock([&] {
        // The body is valid base64, so the unknown name in transforms is what keeps the message
        // from being opened. It is written out here because bobWrites sends an empty list of
        // transforms.
        messages->send("bob", {{"sender_id", "bob"},
                               {"recipient_id", "alice"},
                               {"chat_id", chatId},
                               {"client_message_id", "0123456789abcdef0123456789abcdef"},
                               {"content",
                                {{"version", 1},
                                 {"content_type", "text/plain; charset=utf-8"},
                                 {"body", "AAAA"},
                                 {"transforms", json::array({"no-such-seal"})}}}});
    });
    refresh();
    chat.controller().openChat(key);
    QPushButton* keys = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            keys = chat.conversationPane()->findChild<QPushButton*>(u"keysButton"_s);
            return keys != nullptr;
        },
        5000));
    QTest::mouseClick(keys, Qt::LeftButton);
    DhDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Searched from the window and not from the pane, so the test does not depend on which
            // widget in between is the dialog's parent.
            dialog = window->findChild<DhDialog*>();
            return dialog && dialog->isVisible();
        },
        5000));
    // Closes the dialog before the fixture deletes the window under it.
    dialog->reject();
}

TEST_F(ChatScreenWiringTest, SwitchingChatsReplacesPaneAndComposerAndDeletionClearsThem) {
    ChatScreen& chat = makeScreen();
    const QString first = createChat();
    const QString second = createChat();
    chat.controller().openChat(first);
    // Guarded pointers turn null when their widgets are deleted, which is how the checks below can
    // tell a replaced widget from a hidden one.
    QPointer<QWidget> firstPane = chat.conversationPane();
    QPointer<QWidget> firstComposer = slot(u"composer"_s);
    chat.controller().openChat(second);
    // Widgets given to deleteLater go when control returns to the event loop, which does not
    // happen here by itself. This carries out the waiting deletions at once, for every object,
    // without handling other events.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstPane.isNull());
    EXPECT_TRUE(firstComposer.isNull());
    ASSERT_NE(chat.conversationPane(), nullptr);
    EXPECT_EQ(chat.conversationPane()->key().text(), second);
    EXPECT_EQ(chat.composerController()->openKey().text(), second);
    EXPECT_NE(qobject_cast<Composer*>(slot(u"composer"_s)), nullptr);

    // Going back keeps the pane; only a deletion of the open chat ends it.
    chat.goBack();
    EXPECT_NE(chat.conversationPane(), nullptr);
    // The second chat still owns the pane after going back, so deleting it is the case in which
    // the pane and the composer must disappear.
    test::await(chat.controller().deleteChat(second));
    EXPECT_EQ(chat.conversationPane(), nullptr);
    // The name may still belong to some other widget or to none; the cast accepts both and fails
    // just when a real Composer is left.
    EXPECT_EQ(qobject_cast<Composer*>(slot(u"composer"_s)), nullptr);
}

// The host's inFront starts as false, so the window counts as unfocused without a call to
// setFocused.
TEST_F(ChatScreenWiringTest, ANewMessageWhileUnfocusedRaisesADesktopToast) {
    ChatScreen& chat = makeScreen(&host);
    ASSERT_NE(chat.controller().notifications(), nullptr);
    const QString key = createChat();
    refresh();
    // makeScreen leaves the loop stopped, and the notifications become active after this start.
    chat.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.controller().notifications()->active(); }, 5000));
    // bob writes after the notifications are active, so his message arrives as a new one and not
    // as part of the history already there.
    bobWrites(key);
    refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.shown.size() == 1; }, 5000));

    // Signing out switches the toasts off first.
    test::await(chat.controller().logout());
    // A lower bound, since the test needs the toasts to be switched off but does not fix how often
    // the host is told.
    EXPECT_GE(host.disabled, 1);
}

TEST_F(ChatScreenWiringTest, AVoiceNoteIsFetchedAndPlayedFromItsBubble) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    const std::string chatId = chat.controller().directory().entry(key).chatId.toStdString();
    // Kept for the last check, which compares the played bytes with these. The note is prepared,
    // held by the server, fetched by the screen and handed to the speaker, and must come out
    // unchanged.
    const QByteArray wav = voiceWav(QByteArray(6400, '\3'));
    const PreparedVoice voice =
        test::await(prepareVoice(wav, QString::fromStdString(chatId), false, u"alice"_s, u"bob"_s, identity()));
    bobSendsAttachment(key, voice, attachment_keys::kVoiceContentType);
    refresh();
    chat.controller().openChat(key);
    VoiceBubbleView* bubble = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto found = chat.findChildren<VoiceBubbleView*>();
            bubble = found.isEmpty() ? nullptr : found.first();
            // The bubble can exist before its note has been fetched, so the wait also asks for its
            // playback; until then there is nothing for the toggle to play.
            return bubble && bubble->playback();
        },
        5000));
    EXPECT_EQ(chat.findChild<QWidget*>(u"voicePlaceholder"_s), nullptr);
    bubble->findChild<QToolButton*>(u"voiceToggle"_s)->click();
    // The speaker pointer is null until the screen has asked the factory in makeScreen for a
    // player, so it is tested before its list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return speaker && !speaker->played.isEmpty(); }, 5000));
    EXPECT_EQ(speaker->played.first(), wav);
}

TEST_F(ChatScreenWiringTest, ReceivedFilesOpenThroughTheDesktopHost) {
    ChatScreen& chat = makeScreen(&host);
    const QString key = createChat();
    const std::string chatId = chat.controller().directory().entry(key).chatId.toStdString();
    const PreparedFile file = test::await(prepareFile(QByteArray("%PDF-1.4"), QString::fromStdString(chatId), false,
                                                      u"Report.PDF"_s, u"alice"_s, u"bob"_s, identity()));
    bobSendsAttachment(key, file, attachment_keys::kFileContentType);
    refresh();
    chat.controller().openChat(key);
    QPushButton* open = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            open = chat.findChild<QPushButton*>(u"fileOpen"_s);
            // The button must be visible and enabled as well as present, since click() does
            // nothing on a disabled button.
            return open && open->isVisible() && open->isEnabled();
        },
        5000));
    open->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.opened.isEmpty(); }, 5000));
    EXPECT_EQ(host.opened.first().first, QByteArray("%PDF-1.4"));
    // The upload held by the server was given no name, so this one has to come from the descriptor
    // inside the message. Its capitals must survive the trip.
    EXPECT_EQ(host.opened.first().second, u"Report.PDF"_s);
}

// makeScreen passes a null host by default, and the controller then has no notifications object at
// all, so code that uses notifications() must expect null.
TEST_F(ChatScreenWiringTest, WithoutAHostThereAreNoNotifications) {
    ChatScreen& chat = makeScreen();
    EXPECT_EQ(chat.controller().notifications(), nullptr);
}

TEST_F(ChatScreenWiringTest, ABubblesMenuReportsTheMessageAndBlocksOnlyAnotherSender) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    const std::string chatId = chat.controller().directory().entry(key).chatId.toStdString();
    std::map<std::string, std::string> ids;  // sender -> message id
    server.withLock([&] {
        // One message in each direction. The ids differ by sender: "bob" starts with 'b' and gets
        // 32 times 'b', while "alice" gets 32 times 'a'.
        for (const auto& [from, to] : {std::pair{"bob", "alice"}, std::pair{"alice", "bob"}}) {
            const json sent = messages->send(from, {{"sender_id", from},
                                                    {"recipient_id", to},
                                                    {"chat_id", chatId},
                                                    {"client_message_id", std::string(32, from[0] == 'b' ? 'b' : 'a')},
                                                    {"content",
                                                     {{"version", 1},
                                                      {"content_type", "text/plain; charset=utf-8"},
                                                      {"body", "aGVsbG8="},
                                                      {"transforms", json::array()}}}});
            // The server's own id for the message, which the report must name later; the
            // client_message_id would not match.
            ids[from] = sent.at("id").get<std::string>();
        }
    });
    refresh();
    chat.controller().openChat(key);
    // Each bubble's menu, by whether it offers the block entry.
    QMenu* theirs = nullptr;
    // If both menus offered the block entry, or neither did, one of the two pointers would stay
    // null and the wait below would time out. That is how the test proves that alice cannot block
    // herself.
    QMenu* mine = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto* button : chat.conversationPane()->findChildren<QToolButton*>(u"reportMenu"_s)) {
                QMenu* menu = button->menu();
                (menu->findChild<QAction*>(u"block"_s) ? theirs : mine) = menu;
            }
            return theirs && mine;
        },
        5000));

    struct Case {
        QMenu* menu;
        const char* sender;
    };
    for (const Case& c : {Case{theirs, "bob"}, Case{mine, "alice"}}) {
        SCOPED_TRACE(c.sender);
        // Counted anew on each pass, because the reports add up: the second pass must find exactly
        // one more than the first one left.
        const std::size_t before = server.requestsTo("/api/v1/safety/reports").size();
        c.menu->findChild<QAction*>(u"report"_s)->trigger();
        // The dialog deletes itself after a successful submit, so the guarded pointer turning null
        // marks the end of the request. It also means that the second pass cannot find the first
        // dialog again.
        QPointer<ReportDialog> dialog;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                dialog = window->findChild<ReportDialog*>(u"reportDialog"_s);
                return dialog && dialog->isVisible();
            },
            5000));
        dialog->findChild<QPlainTextEdit*>(u"reportReason"_s)->setPlainText(u"spam"_s);
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"reportSubmit"_s), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
        const auto posts = server.requestsTo("/api/v1/safety/reports");
        ASSERT_EQ(posts.size(), before + 1);
        const json body = json::parse(posts.back().body);
        EXPECT_EQ(body.at("kind"), "message");
        EXPECT_EQ(body.at("message_id"), ids.at(c.sender));
        EXPECT_EQ(body.at("user_id"), c.sender);
        // A report on a message names the message and its sender, and must not carry this field.
        EXPECT_FALSE(body.contains("processing_id"));
    }

    // Choosing the entry merely opens a question; the request to block is expected after the
    // confirm button has been clicked.
    theirs->findChild<QAction*>(u"block"_s)->trigger();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            confirm = window->findChild<QDialog*>(u"confirmBlock"_s);
            return confirm && confirm->isVisible();
        },
        5000));
    QTest::mouseClick(confirm->findChild<QPushButton*>(u"confirm"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requestsTo("/api/v1/safety/block").empty(); }, 5000));
    // The whole list is compared, so blocking anyone besides bob would fail as well.
    server.withLock([&] { EXPECT_EQ(server.safety().blocked("alice"), std::vector<std::string>{"bob"}); });
}

TEST_F(ChatScreenWiringTest, APostInAPublicCommunitySharesWithTheCommunitysLinkAndADirectOneWithout) {
    ChatScreen& chat = makeScreen();
    const std::string communityId(32, 'c');
    server.withLock([&] {
        // alice has to be a member for the community to appear in her directory, and bob to be
        // able to write in it.
        server.chats().addCommunity(communityId, "group", {{"alice", "member"}, {"bob", "member"}});
        server.chats().setFields(communityId, {{"visibility", "public"}});
        // The recipient carries the prefix "community:", while chat_id is the bare id.
        messages->send("bob", {{"sender_id", "bob"},
                               {"recipient_id", "community:" + communityId},
                               {"chat_id", communityId},
                               {"client_message_id", std::string(32, 'e')},
                               {"content",
                                {{"version", 1},
                                 {"content_type", "text/plain; charset=utf-8"},
                                 {"body", "aGVsbG8="},
                                 {"transforms", json::array()}}}});
    });
    const QString direct = createChat();
    bobWrites(direct);
    refresh();
    // Opens the chat and returns the text its post would share. ASSERT macros need a function that
    // returns void, so a post that never appears gives "(no post)" instead, and the comparisons
    // below then fail with a readable value.
    const auto sharedText = [&](const QString& key) {
        chat.controller().openChat(key);
        PostView* post = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                // The pane is asked for again at each poll, so the second call looks in the direct
                // chat's pane and not in the community's, which it replaced.
                post = chat.conversationPane()->findChild<PostView*>();
                return post != nullptr;
            },
            5000);
        return shown ? post->shareText() : QStringLiteral("(no post)");
    };
    // The directory key of a community is "@" followed by its id, here "@" and 32 times 'c'.
    const QString shared = sharedText(u"@"_s + QString::fromStdString(communityId));
    // The shared text is the message, an empty line and then the link. Just the scheme and the
    // path with the id are checked, so the test does not depend on the link's host.
    EXPECT_TRUE(shared.startsWith(u"hello\n\nhttps://"_s)) << shared.toStdString();
    EXPECT_TRUE(shared.contains(u"/action/community?id="_s + QString::fromStdString(communityId)))
        << shared.toStdString();
    // An exact match: a direct chat has no public page, so nothing may follow the text.
    EXPECT_EQ(sharedText(direct), u"hello"_s);
}

}  // namespace
}  // namespace tarvo
