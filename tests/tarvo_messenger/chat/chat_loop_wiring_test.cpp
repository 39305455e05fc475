/*
 * Drives a whole chat screen in a window and checks what it shows, opens and fetches. A test first
 * changes something the screen reacts to, such as server data, the application's state or a pinned
 * key, and then lets the event loop run until the screen has caught up. Input goes through the
 * visible buttons, emitted signals or the screen's action objects, and results are read from the
 * controller's state and the widgets. Widgets appear asynchronously, so shown() and qWaitFor poll
 * for up to five seconds instead of checking at once.
 */
#include <gtest/gtest.h>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/attachments/voice_note.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/pipeline/message_types.h"
#include "tarvo_messenger/attachments/file_bubble_controller.h"
#include "tarvo_messenger/attachments/file_bubble_view.h"
#include "tarvo_messenger/bubbles/message_bubble.h"
#include "tarvo_messenger/chat/chat_actions.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/conversation_pane.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/post_view.h"
#include "tarvo_messenger/voice/voice_bubble_view.h"
#include "tests/support/async.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_message_service.h"
#include "tests/tarvo_messenger/chat/chat_screen_wiring_fixture.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

namespace tarvo {
namespace {

using test::await;

// What the chat screen does with the main loop's news, the application's
// lifecycle, the chat list's and dialogs' requests and changes of the keys.
class ChatLoopWiringTest : public test::ChatScreenWiringTest {
protected:
    // A channel in which alice reads and bob has posted once; its conversation key.
    QString channelWithNews(char id) {
        // The one character spells out the whole id: 'a' gives a chat id of 32 a's and a client
        // message id of 31 e's followed by an a. Channels made with different characters therefore
        // collide in neither id.
        const std::string chatId(32, id);
        server.withLock([&] {
            server.chats().addCommunity(chatId, "channel", {{"alice", "member"}, {"bob", "owner"}});
            messages->send("bob", {{"sender_id", "bob"},
                                   {"recipient_id", "community:" + chatId},
                                   {"chat_id", chatId},
                                   {"client_message_id", std::string(31, 'e') + id},
                                   {"content",
                                    {{"version", 1},
                                     {"content_type", "text/plain; charset=utf-8"},
                                     {"body", "aGVsbG8="},
                                     {"transforms", json::array()}}}});
        });
        // The key used to open the channel is the chat id with an @ in front, not the bare id that
        // the server stores.
        return u"@"_s + QString::fromStdString(chatId);
    }
    // The visible widget of type T named name below the window, waited for.
    template <typename T>
    T* shown(const QString& name) {
        T* found = nullptr;
        const bool visible = QTest::qWaitFor(
            [&] {
                // Cleared on each poll, so a widget that was visible earlier but has since been
                // hidden or deleted is not returned.
                found = nullptr;
                for (T* candidate : window->findChildren<T*>(name)) {
                    if (candidate->isVisible()) found = candidate;
                }
                return found != nullptr;
            },
            5000);
        // Null after five seconds without a match. Callers that go on to use the widget assert on
        // it first.
        return visible ? found : nullptr;
    }
};

TEST_F(ChatLoopWiringTest, TheNoticeOfANewMessageOpensItsChat) {
    host.inFront = true;
    ChatScreen& chat = makeScreen(&host);
    const QString key = createChat();
    refresh();
    // The chat is already known from the refresh before, so the next one brings only bob's message
    // as news.
    bobWrites(key);
    refresh();
    auto* text = shown<QLabel>(u"incomingNoticeText"_s);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), l10n::tr("s055", {u"bob"_s}));
    // The notice alone must not leave the list; otherwise the click below would prove nothing
    // about opening the chat.
    ASSERT_TRUE(chat.controller().state().showingList);

    shown<QPushButton>(u"incomingNoticeOpen"_s)->click();
    EXPECT_FALSE(text->isVisible());
    EXPECT_FALSE(chat.controller().state().showingList);
    EXPECT_EQ(chat.controller().state().openKey, key);
    ASSERT_NE(chat.conversationPane(), nullptr);
    EXPECT_EQ(chat.conversationPane()->key().text(), key);
}

TEST_F(ChatLoopWiringTest, AChangeOfTheApplicationsStateRefreshesInFrontAndNothingOnceLeft) {
    ChatScreen& chat = makeScreen();
    // Counts requests to the chat list's path, which stands for the number of refresh cycles here.
    const auto fetches = [&] { return countRequests("/api/v1/chats"); };
    const std::size_t before = fetches();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Waiting for the cycle to finish as well as to start keeps its requests from being counted
    // after the screen is disposed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches() > before && !chat.controller().state().refreshing; }, 5000));

    chat.controller().dispose();
    const std::size_t left = fetches();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Gives anything queued by the signal a chance to run, so an unwanted refresh would have begun
    // before the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches(), left);
}

TEST_F(ChatLoopWiringTest, TheNextChannelControlOpensTheNextChannelWithNews) {
    ChatScreen& chat = makeScreen();
    // Both channels hold a post from bob that alice has not read. Opening the first therefore
    // leaves the second as the next one with news.
    const QString first = channelWithNews('a');
    const QString second = channelWithNews('b');
    refresh();
    chat.controller().openChat(first);
    auto* next = shown<QPushButton>(u"timelineNextChannel"_s);
    ASSERT_NE(next, nullptr);
    // The button can be visible before it is enabled, and click() does nothing on a disabled
    // button.
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->isEnabled(); }, 5000));
    next->click();
    EXPECT_EQ(chat.controller().state().openKey, second);
    ASSERT_NE(chat.conversationPane(), nullptr);
    EXPECT_EQ(chat.conversationPane()->key().text(), second);

    // Asked again once nothing is unread any more, it stays where it is.
    await(chat.controller().directory().markRead(first, std::nullopt));
    // Emitting the pane's signal directly reaches the screen's handler whether or not the button
    // is enabled at this moment.
    Q_EMIT chat.conversationPane()->advanceRequested();
    EXPECT_EQ(chat.controller().state().openKey, second);
}

TEST_F(ChatLoopWiringTest, CopyingAContactsLinkTellsSoAtTheBottomOfTheWindow) {
    ChatScreen& chat = makeScreen();
    chat.chatActions().contact(u"bob"_s);
    auto* dialog = shown<QDialog>(u"contactDialog"_s);
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(u"copyLink"_s)->click();
    auto* notice = shown<QLabel>(u"shortNotice"_s);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), l10n::tr("contact_link_copied"));
    // Copying must leave the dialog open, so the test closes it itself at the end.
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
}

// bob seals a text, a file and a voice note to alice, who has not pinned his
// key yet; the bubbles on screen open once she does.
TEST_F(ChatLoopWiringTest, BubblesThatFailedToOpenOpenOnceThePeersKeyIsPinned) {
    ChatScreen& chat = makeScreen();
    DhController& keys = *account->keys;
    // alice's key has to exist before bob can trust it, because the result of ownPublic() is
    // dereferenced below.
    await(keys.create(test::kKeyPassword));
    const QString key = createChat(u"dh"_s);
    const QString chatId = chat.controller().directory().entry(key).chatId;

    test::DhAccount bob(server, u"bob"_s);
    await(bob.dh->create(test::kKeyPassword));
    // Trust is set in one direction only: bob pins alice and can seal to her, while alice still
    // lacks bob's key. That gap is what makes the bubbles fail at first.
    await(bob.dh->trust(u"alice"_s, *keys.ownPublic()));
    // Gives bob's side a record of the chat alice created, under the same id, so both accounts
    // refer to one dh conversation.
    bob.setChatRecord(chatId, {{"id", chatId.toStdString()},
                               {"type", "direct"},
                               {"mode", "dh"},
                               {"creator_id", "alice"},
                               {"peer_id", "bob"}});
    bob.send(u"alice"_s, u"sealed hello"_s, chatId);
    // Sends an attachment the way a message goes out: the descriptor becomes the JSON body of the
    // draft, and the prepared upload is queued with it. The attachment id is taken from the
    // descriptor itself, so the two cannot differ. The flush completes before the next attachment
    // is prepared.
    const auto sendAttachment = [&](const PreparedAttachment& prepared, const char* contentType) {
        const MessagePipeline pipeline = await(bob.dh->outgoing(u"alice"_s, {}, chatId));
        const MessageDraft draft(utf8Bytes(jsonText(prepared.descriptor())), QString::fromLatin1(contentType));
        const QString attachmentId = QString::fromStdString(prepared.descriptor().at("id").get<std::string>());
        await(bob.client->enqueue(u"alice"_s, draft, pipeline, chatId, attachmentId, prepared.upload()));
        await(bob.client->flush());
    };
    sendAttachment(
        await(prepareFile(QByteArray("%PDF-1.4"), chatId, true, u"Report.PDF"_s, u"alice"_s, u"bob"_s, identity())),
        attachment_keys::kFileContentType);
    sendAttachment(
        await(prepareVoice(voiceWav(QByteArray(6400, '\3')), chatId, true, u"alice"_s, u"bob"_s, identity())),
        attachment_keys::kVoiceContentType);

    refresh();
    chat.controller().openChat(key);
    ConversationPane* pane = chat.conversationPane();
    // Empty while no file bubble exists. An empty optional equals neither Failed nor Ready, so the
    // waits below simply continue until the bubble appears.
    const auto fileState = [&] {
        auto* file = pane->findChild<FileBubbleView*>();
        return file ? std::optional(file->controller().state().descriptor) : std::nullopt;
    };
    // Uses isHidden() because isVisible() would also depend on every ancestor being shown.
    const auto voiceKeys = [&] {
        auto* voice = pane->findChild<VoiceBubbleView*>();
        auto* button = voice ? voice->findChild<QPushButton*>(u"keysButton"_s) : nullptr;
        return button && !button->isHidden();
    };
    // All three kinds must have failed before the key is pinned. Without this wait the final check
    // could pass on bubbles that opened at the first attempt.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return pane->findChild<QLabel*>(u"openFailure"_s) && fileState() == FileBubbleState::Descriptor::Failed &&
                   voiceKeys();
        },
        5000));

    await(keys.trust(u"bob"_s, *bob.dh->ownPublic()));
    // The widgets are looked up again on each poll, because the pane may replace a bubble when it
    // opens. Success needs the failure label gone, the text readable, the file descriptor ready
    // and the voice note playable, all in the same poll.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto* post = pane->findChild<PostView*>();
            auto* voice = pane->findChild<VoiceBubbleView*>();
            return !pane->findChild<QLabel*>(u"openFailure"_s) && post && post->shareText() == u"sealed hello"_s &&
                   fileState() == FileBubbleState::Descriptor::Ready && voice && voice->playback();
        },
        5000));
}

}  // namespace
}  // namespace tarvo
