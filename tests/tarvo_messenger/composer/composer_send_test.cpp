/*
 * Runs the composer controller from typed text to alice's outbox, and in some tests on to the text
 * bob reads, against a fake server and scripted dialogs. The chat key picks the route: cloud text
 * first goes to the server for preparation, dh text is queued without that request, and the otp
 * chat used here has no pad and fails. Preparation delays open a window in which the tests edit,
 * switch chats, press Enter or dispose. Results are read from the controller's state, the
 * collected notices and statuses, the recorded previews and the outbox. A stored quote must exist
 * before the composer is made, because making it restores the drafts.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include "message_pipeline/async/launch.h"
#include "message_pipeline/attachments/voice_note.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/composer/composer_fixture.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

// setQuote takes only the sequence from here and repeats the author and text as literals, as do
// the expected strings, so a change has to be made in all of them.
const ComposerQuote kQuote{7, u"Bob"_s, u"earlier"_s};

class ComposerSendTest : public ComposerFixture {
protected:
    ComposerSendTest() { pairUp(true); }

    // Stores a draft with empty text and a reply for key. Call it before makeComposer, which
    // restores the drafts; the quote then shows up as the composer's reply.
    void setQuote(const QString& key) {
        ordered_json drafts{{key.toStdString(),
                             {{"text", ""},
                              {"markdown", false},
                              {"reply", {{"sequence", kQuote.sequence}, {"author", "Bob"}, {"text", "earlier"}}}}}};
        // The local JSON object hides the fixture's drafts member, hence this->.
        await(this->drafts->save(drafts));
    }
};

// What bob reads and its content type, for each mode and option.
TEST_F(ComposerSendTest, FinalTextPerModeAndOption) {
    struct Case {
        QString chat;
        bool trim, signature, quote;
        QString text;
        QString contentType;
    };
    const QString sig = u"\n\u2014 alice"_s;
    const QString plain = u"text/plain; charset=utf-8"_s;
    const QString markdown = u"text/markdown; charset=utf-8"_s;
    // testWrap adds [plain] when the wrapped body is not markdown, so this prefix also checks the
    // flag handed to the wrapper.
    const QString quoted = u"> Bob: earlier [plain]\n\n"_s;
    // The two fully optioned rows differ only in order. Cloud trims "  hi  " to "hi", signs it and
    // then wraps it. Dh wraps "  hi  " first, so the leading blanks sit behind the quote and
    // survive, and trimming removes just the trailing ones: "  hi" plus the signature.
    const std::vector<Case> cases{
        {kComposerCloudChat, false, false, false, u"  hi  "_s, plain},
        {kComposerCloudChat, true, false, false, u"hi"_s, plain},
        {kComposerCloudChat, false, true, false, u"  hi  "_s + sig, plain},
        // cloud: the signature is inside the quote's body
        {kComposerCloudChat, true, true, true, quoted + u"hi"_s + sig, markdown},
        {kDhChat, false, false, false, u"  hi  "_s, plain},
        {kDhChat, true, false, false, u"hi"_s, plain},
        // dh: the pipeline trims and signs after the quote was wrapped
        {kDhChat, true, true, true, quoted + u"  hi"_s + sig, markdown},
        {kDhChat, false, false, true, quoted + u"  hi  "_s, markdown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.chat + u" trim "_s + QString::number(c.trim) + u" sig "_s +
                             QString::number(c.signature) + u" quote "_s + QString::number(c.quote))
                         .toStdString());
        const QString key = u"@"_s + c.chat;
        // Has to come before makeComposer, or the restored draft would carry no reply.
        if (c.quote) setQuote(key);
        makeComposer(key);
        // Both options are set even when false, so no row depends on a default or on the row
        // before it.
        composer->setTrim(c.trim);
        composer->setSignature(c.signature);
        setText(u"  hi  "_s);
        await(composer->sendMessage());
        EXPECT_TRUE(notices.isEmpty());
        // A successful send empties the text and drops the reply along with it.
        EXPECT_EQ(composer->state().text, QString());
        EXPECT_FALSE(composer->state().sending);
        EXPECT_FALSE(composer->state().reply);
        // deliver flushes the outbox and inspectText reads the message on bob's side, so the
        // comparison covers the whole route and not just what alice queued.
        const ordered_json message = deliver();
        EXPECT_EQ(await(bob.dh->inspectText(message)), c.text);
        // Ends this row's composer before the next row writes its quote to the draft store.
        composer.reset();
    }
}

TEST_F(ComposerSendTest, CloudTextGoesThroughPreparationTrimmed) {
    makeComposer(u"@"_s + kComposerCloudChat);
    composer->setTrim(true);
    setText(u"  hi  "_s);
    await(composer->sendMessage());
    const auto requests = server.requestsTo("/api/v1/messages/prepare-outgoing");
    ASSERT_EQ(requests.size(), 1u);
    // "aGk=" is base64 for "hi"; the untrimmed text would give "ICBoaSAg". Trimming therefore
    // happens before the request is built.
    EXPECT_EQ(ordered_json::parse(requests[0].body)["message"]["content"]["body"], "aGk=");
    EXPECT_EQ(statuses, (QList<LocalizedText>{l10n::text("s079")}));
    EXPECT_EQ(scrolled.size(), 1);
}

TEST_F(ComposerSendTest, SealedChatsNeverAskThePreparation) {
    makeComposer(u"@"_s + kDhChat);
    setText(u"hi"_s);
    await(composer->sendMessage());
    EXPECT_TRUE(server.requestsTo("/api/v1/messages/prepare-outgoing").empty());
    // The queued entry proves that the send went through; without it, a send that failed early
    // would also leave the request list empty.
    EXPECT_EQ(outbox().size(), 1u);
}

// The markdown flag given to the quote follows the chosen result, not the typed text: "hi" was
// plain, yet the wrapper reports [md] because the processed content is text/markdown.
TEST_F(ComposerSendTest, ProcessedMarkdownResultIsQuotedAsMarkdown) {
    server.withLock([this] { preparation->setReady("*bold*", "text/markdown"); });
    platform.choices = {OutgoingChoice::Result};
    setQuote(u"@"_s + kComposerCloudChat);
    makeComposer(u"@"_s + kComposerCloudChat);
    setText(u"hi"_s);
    await(composer->sendMessage());
    EXPECT_EQ(await(bob.dh->inspectText(deliver())), u"> Bob: earlier [md]\n\n*bold*"_s);
}

TEST_F(ComposerSendTest, EditDuringPreparationCancelsSilently) {
    server.withLock([this] { preparation->setDelay(std::chrono::milliseconds(600)); });
    makeComposer(u"@"_s + kComposerCloudChat);
    setText(u"hi"_s);
    bool done = false;
    // The pointers are parameters because a coroutine copies those into its frame, while captures
    // would stay in the lambda object. A QCoro task starts at once, so the send is already under
    // way when the call returns.
    auto sending = [](ComposerController* c, bool* flag) -> QCoro::Task<void> {
        co_await c->sendMessage();
        *flag = true;
    };
    QCoro::Task<void> running = sending(composer.get(), &done);
    // Waiting for this flag makes the edits below fall inside the preparation instead of before
    // it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return composer->state().outgoingProcessing; }, 2000));
    // a caret move alone does not cancel
    composer->edit(u"hi"_s, 0, 0);
    EXPECT_FALSE(done);
    setText(u"hi!"_s);
    // The cancelled send must still finish its task, otherwise this would never return.
    await(std::move(running));
    EXPECT_TRUE(done);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(platform.previews.isEmpty());
    EXPECT_EQ(outbox().size(), 0u);
    // The newer text stays in the field, since nothing was sent.
    EXPECT_EQ(composer->state().text, u"hi!"_s);
    EXPECT_FALSE(composer->state().sending);
}

// The 2400 ms answer leaves 400 ms after the two second mark in which the bubble can be seen.
TEST_F(ComposerSendTest, PendingBubbleAppearsOnlyAfterTwoSeconds) {
    server.withLock([this] { preparation->setDelay(std::chrono::milliseconds(2400)); });
    makeComposer(u"@"_s + kComposerCloudChat);
    setText(u"slow"_s);
    qint64 shownAfter = -1;
    QElapsedTimer clock;
    QObject::connect(composer.get(), &ComposerController::stateChanged, [&](const ComposerState& state) {
        // Keeps the first appearance only; later state changes while the bubble is visible must
        // not overwrite the time.
        if (state.pendingVisible && shownAfter < 0) shownAfter = clock.elapsed();
    });
    clock.start();
    await(composer->sendMessage());
    // 1900 instead of 2000 leaves room for timer tolerance, and the upper bound shows that the
    // bubble came before the answer.
    EXPECT_GE(shownAfter, 1900);
    EXPECT_LT(shownAfter, 2400);
    EXPECT_FALSE(composer->state().pendingVisible);

    // a quick send never shows it
    server.withLock([this] { preparation->setDelay(std::chrono::milliseconds(0)); });
    // Back to -1 so that the handler can record again. The clock need not restart, as any other
    // value fails the check.
    shownAfter = -1;
    setText(u"fast"_s);
    await(composer->sendMessage());
    // Waits past the two second mark counted from the finished send, so a timer left running would
    // still show the bubble and be caught.
    QTest::qWait(2100);
    EXPECT_EQ(shownAfter, -1);
}

// The entry lookup for this chat id fails before anything is sent. The sending flag must be
// cleared on that path too, or the composer would stay blocked, and the text is kept for another
// try.
TEST_F(ComposerSendTest, FailingEntryLookupStillEndsTheSend) {
    makeComposer(u"@33333333333333333333333333333333"_s);
    setText(u"hi"_s);
    await(composer->sendMessage());
    EXPECT_FALSE(composer->state().sending);
    EXPECT_EQ(notices, (QList<LocalizedText>{l10n::text("s081")}));
    EXPECT_EQ(composer->state().text, u"hi"_s);
}

TEST_F(ComposerSendTest, FailuresShowTheirNoticeAndKeepTheText) {
    // otp without a pad: the key controller's own error
    makeComposer(u"@"_s + kComposerOtpChat);
    setText(u"secret"_s);
    await(composer->sendMessage());
    EXPECT_EQ(notices, (QList<LocalizedText>{l10n::text("s154")}));
    EXPECT_EQ(composer->state().text, u"secret"_s);
    EXPECT_EQ(outbox().size(), 0u);
    // a channel member cannot write
    alice.setChatRecord(
        kComposerCloudChat,
        {{"id", kComposerCloudChat.toStdString()}, {"type", "channel"}, {"mode", "cloud"}, {"viewer_role", "member"}});
    // The record is changed to a channel before this call, so the chat is opened with the member
    // role in place. The same composer moves over from the otp chat.
    composer->openChat(ChatKey::forChat(kComposerCloudChat), u"community:"_s + kComposerCloudChat);
    setText(u"x"_s);
    // Drops the otp notice so that the next comparison sees the channel failure alone.
    notices.clear();
    await(composer->sendMessage());
    EXPECT_EQ(notices, (QList<LocalizedText>{l10n::text("s078")}));
}

TEST_F(ComposerSendTest, DesktopKeys) {
    makeComposer(u"@"_s + kDhChat);
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool keyDown;
        // Passed as both of the last arguments of keyPressed: -1 where no composition is under
        // way, 2 where one is.
        int composing;
        ComposerController::KeyAction action;
        // Counts up over the rows, because the outbox is not flushed in between: Enter brings it
        // to 1 and numpad Enter to 2. Reordering or inserting a sending row changes the later
        // numbers.
        int queued;  // outbox entries afterwards
    };
    using A = ComposerController::KeyAction;
    const std::vector<Case> cases{
        {"shift+enter", Qt::Key_Return, Qt::ShiftModifier, true, -1, A::Ignored, 0},
        {"enter while composing", Qt::Key_Return, Qt::NoModifier, true, 2, A::Ignored, 0},
        {"enter key-up", Qt::Key_Return, Qt::NoModifier, false, -1, A::Handled, 0},
        {"letter", Qt::Key_A, Qt::NoModifier, true, -1, A::Ignored, 0},
        {"enter", Qt::Key_Return, Qt::NoModifier, true, -1, A::Handled, 1},
        {"numpad enter", Qt::Key_Enter, Qt::KeypadModifier, true, -1, A::Handled, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setText(u"hi"_s);
        EXPECT_EQ(composer->keyPressed(c.key, c.modifiers, c.keyDown, c.composing, c.composing), c.action);
        // A send runs asynchronously. The wait lets it reach the outbox, and in the rows that must
        // not send it gives a wrong send time to appear.
        QTest::qWait(300);
        EXPECT_EQ(outbox().size(), std::size_t(c.queued));
    }
    // paste chords are handled (the field's own paste never runs)
    platform.clipboardTextValue = u"pasted"_s;
    setText(u"ab"_s);
    // Puts the caret between "a" and "b", so the paste must land there and give "apastedb" instead
    // of being appended.
    composer->edit(u"ab"_s, 1, 1);
    EXPECT_EQ(composer->keyPressed(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, true, -1, -1), A::Handled);
    QTest::qWait(100);
    EXPECT_EQ(composer->state().text, u"apastedb"_s);
    // The release of a paste chord is handled as well, not just its press.
    EXPECT_EQ(composer->keyPressed(Qt::Key_Insert, Qt::ShiftModifier, false, -1, -1), A::Handled);
}

TEST_F(ComposerSendTest, EnterDuringASendDoesNothing) {
    server.withLock([this] { preparation->setDelay(std::chrono::milliseconds(300)); });
    makeComposer(u"@"_s + kComposerCloudChat);
    setText(u"one"_s);
    launch(composer.get(), composer->sendMessage(), {});
    // Holds right after launch because the task runs up to its first suspension before control
    // returns.
    ASSERT_TRUE(composer->state().sending);
    EXPECT_EQ(composer->keyPressed(Qt::Key_Return, Qt::NoModifier, true, -1, -1),
              ComposerController::KeyAction::Handled);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !composer->state().sending; }, 3000));
    // A single request shows that the Enter above was swallowed and started no second send.
    EXPECT_EQ(server.requestsTo("/api/v1/messages/prepare-outgoing").size(), 1u);
}

TEST_F(ComposerSendTest, OpeningAnotherChatDropsALateAnswer) {
    server.withLock([this] { preparation->setDelay(std::chrono::milliseconds(400)); });
    makeComposer(u"@"_s + kComposerCloudChat);
    setText(u"hi"_s);
    QCoro::Task<void> sending = composer->sendMessage();
    ASSERT_TRUE(QTest::qWaitFor([this] { return composer->state().outgoingProcessing; }, 2000));
    // The chat changes while the answer is still due. The late answer must neither queue the
    // message nor raise a notice in the new chat, and the text stays as the draft of the chat it
    // was typed in.
    composer->openChat(ChatKey::forChat(kDhChat), u"bob"_s);
    await(std::move(sending));
    EXPECT_EQ(outbox().size(), 0u);
    EXPECT_EQ(composer->draftOf(ChatKey::forChat(kComposerCloudChat)), u"hi"_s);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ComposerSendTest, DisposingDuringPreparationEndsQuietly) {
    server.withLock([this] { preparation->setDelay(std::chrono::milliseconds(400)); });
    makeComposer(u"@"_s + kComposerCloudChat);
    setText(u"hi"_s);
    launch(composer.get(), composer->sendMessage(), {});
    ASSERT_TRUE(QTest::qWaitFor([this] { return composer->state().outgoingProcessing; }, 2000));
    // dispose is awaited before the composer is destroyed, with the 400 ms preparation still
    // pending.
    await(composer->dispose());
    composer.reset();
    // Outlasts the delay, so the answer falls due after the composer is gone; it must show no
    // preview and queue nothing.
    QTest::qWait(600);
    EXPECT_EQ(outbox().size(), 0u);
    EXPECT_TRUE(platform.previews.isEmpty());
}

TEST_F(ComposerSendTest, ReplyQuotesAMessage) {
    makeComposer(u"@"_s + kDhChat);
    bob.send(u"alice"_s, u"quote me"_s, kDhChat);
    const ordered_json message = alice.receiveLast();
    await(composer->replyTo(message));
    ASSERT_TRUE(composer->state().reply);
    EXPECT_EQ(composer->state().reply->text, u"quote me"_s);
    EXPECT_EQ(composer->state().reply->author, u"bob"_s);

    // A string in place of the content object cannot be opened. The refused reply gives one notice
    // and leaves the earlier quote as it was.
    ordered_json broken = message;
    broken["content"] = "x";
    await(composer->replyTo(broken));
    EXPECT_EQ(notices, (QList<LocalizedText>{l10n::text("tools_reply_locked")}));
    EXPECT_EQ(composer->state().reply->text, u"quote me"_s);
}

}  // namespace
}  // namespace tarvo::test
