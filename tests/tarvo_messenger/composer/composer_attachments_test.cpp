/*
 * Drives ComposerController through attaching files, pasting and recording voice, with a fake
 * platform standing in for dialogs, clipboard and recorder. Each test sets what the platform will
 * hand over, awaits one composer action, then looks at the notices, the statuses and the sender's
 * outbox. Voice notes are also delivered and decoded on the receiving side. What is allowed
 * depends on the chat's mode, so several tests repeat one action across cloud, dh, otp and legacy
 * chats.
 */
#include <gtest/gtest.h>

#include "message_pipeline/attachments/voice_note.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/composer/composer_fixture.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using Source = ComposerController::AttachSource;

class ComposerAttachmentsTest : public ComposerFixture {
protected:
    ComposerAttachmentsTest() { pairUp(true); }
};

TEST_F(ComposerAttachmentsTest, SizesAreCheckedStatedThenRead) {
    struct Case {
        const char* name;
        // The size the platform reports before reading. When read is empty, the file really yields
        // that many bytes; otherwise the two disagree.
        qint64 stated;
        std::optional<qint64> read;
        bool offered;
    };
    // The limit is 10 x 1024 x 1024 = 10,485,760 bytes, itself allowed. The last two cases state 5
    // bytes and so pass the first check; the size after reading has to stop them.
    const std::vector<Case> cases{
        {"empty", 0, std::nullopt, false},
        {"at the limit", 10'485'760, std::nullopt, true},
        {"one over", 10'485'761, std::nullopt, false},
        {"stated fine, read empty", 5, 0, false},
        {"stated fine, read one over", 5, 10'485'761, false},
    };
    makeComposer(u"@"_s + kComposerCloudChat);
    // Declining every question keeps accepted files out of the outbox, so one composer serves all
    // cases and the final count is zero.
    platform.confirmAnswer = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        platform.confirmations = 0;
        await(composer->attachFile(Source::Given, FakeComposerPlatform::file(c.stated, c.read)));
        // A refused file must not reach the question at all, even when its size is found wrong
        // only after reading.
        EXPECT_EQ(platform.confirmations, c.offered ? 1 : 0);
        EXPECT_EQ(notices, c.offered ? QList<LocalizedText>{} : QList<LocalizedText>{l10n::text("file_size_limit")});
        EXPECT_FALSE(composer->state().sending);
    }
    EXPECT_EQ(outbox().size(), 0u);
}

TEST_F(ComposerAttachmentsTest, SourcesAndModes) {
    struct Case {
        const char* name;
        QString key;
        Source source;
        std::optional<ComposerFile> file;  // what the dialog or clipboard holds
        QList<LocalizedText> notices;
        // A running total: the outbox is not flushed between cases, so a case that queues nothing
        // repeats the previous number.
        std::size_t queued;
    };
    const ComposerFile small = FakeComposerPlatform::file(100, std::nullopt, u"notes.txt"_s);
    const std::vector<Case> cases{
        {"dialog, cloud", u"@"_s + kComposerCloudChat, Source::Dialog, small, {l10n::text("s077")}, 1},
        {"dialog, dh", u"@"_s + kDhChat, Source::Dialog, small, {l10n::text("s077")}, 2},
        {"dialog cancelled", u"@"_s + kComposerCloudChat, Source::Dialog, std::nullopt, {}, 2},
        {"empty clipboard",
         u"@"_s + kComposerCloudChat,
         Source::Clipboard,
         std::nullopt,
         {l10n::text("file_clipboard_empty")},
         2},
        {"otp chat", u"@"_s + kComposerOtpChat, Source::Dialog, small, {l10n::text("file_mode")}, 2},
        {"legacy chat", u"bob"_s, Source::Dialog, small, {l10n::text("file_mode")}, 2},
        {"camera", u"@"_s + kComposerCloudChat, Source::Camera, std::nullopt, {l10n::text("file_error")}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeComposer(c.key);
        // Both places hold the same file, so the source passed to attachFile alone decides which
        // one is used.
        platform.opened = c.file;
        platform.clipboard = c.file;
        await(composer->attachFile(c.source));
        // Refusals arrive as notices and success as a status. Joining them also proves that the
        // other list stayed empty.
        QList<LocalizedText> shown = notices;
        shown.append(statuses);
        EXPECT_EQ(shown, c.notices);
        EXPECT_EQ(outbox().size(), c.queued);
        composer.reset();
        notices.clear();
        statuses.clear();
    }
}

TEST_F(ComposerAttachmentsTest, ChatChangedDuringConfirmation) {
    makeComposer(u"@"_s + kComposerCloudChat);
    platform.opened = FakeComposerPlatform::file(10);
    // The chat is switched while the question is open. The file was meant for the first chat, so
    // it must be queued in neither.
    platform.duringConfirmation = [this] { composer->openChat(ChatKey::forChat(kDhChat), u"bob"_s); };
    await(composer->attachFile(Source::Dialog));
    EXPECT_EQ(notices, (QList<LocalizedText>{l10n::text("action_chat_changed")}));
    EXPECT_EQ(outbox().size(), 0u);
    EXPECT_FALSE(composer->state().sending);
}

TEST_F(ComposerAttachmentsTest, PastedPictureIsAttachedBeforeText) {
    makeComposer(u"@"_s + kComposerCloudChat);
    platform.clipboard = FakeComposerPlatform::file(64);
    platform.clipboardTextValue = u"text"_s;
    await(composer->pasteDesktop());
    EXPECT_EQ(platform.confirmations, 1);
    // The clipboard offers both a picture and text. Taking the picture means the text is not
    // inserted too.
    EXPECT_EQ(composer->state().text, QString());
    const ordered_json entry = outbox().at(0);
    const ordered_json descriptor = parseJson(await(alice.dh->inspectFile(entry)));
    EXPECT_EQ(descriptor["name"], "attachment");
}

TEST_F(ComposerAttachmentsTest, VoiceNoteIsSealedOnlyInDhChats) {
    platform.voiceWav = voiceWav(QByteArray(3200, '\1'));
    for (const QString& chat : {kComposerCloudChat, kDhChat}) {
        SCOPED_TRACE(chat.toStdString());
        makeComposer(u"@"_s + chat);
        await(composer->recordVoice());
        ASSERT_FALSE(platform.voiceFailure);
        // Decoding what bob received checks the note after delivery, not just the sender's queue
        // entry.
        const ordered_json message = deliver();
        const ordered_json descriptor = parseJson(await(bob.dh->decodeVoice(message)));
        EXPECT_EQ(descriptor["encrypted"], chat == kDhChat);
        EXPECT_EQ(statuses.back(), l10n::text("s077"));
        composer.reset();
    }
}

// Unlike attachFile, which raises a file_mode notice in these chats, recording ends without a
// word.
TEST_F(ComposerAttachmentsTest, VoiceInUnsuitedChatsDoesNothing) {
    platform.voiceWav = voiceWav(QByteArray(3200, '\1'));
    for (const QString& key : QStringList{u"@"_s + kComposerOtpChat, u"bob"_s}) {
        makeComposer(key);
        await(composer->recordVoice());
        composer.reset();
    }
    EXPECT_EQ(outbox().size(), 0u);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ComposerAttachmentsTest, VoiceFailureReachesTheRecorder) {
    // Just the first four bytes of a WAV header, so it cannot be sent as a voice note. The error
    // is thrown into the platform's recorder, which stores it, and recordVoice itself still
    // completes.
    platform.voiceWav = QByteArray("RIFF");
    makeComposer(u"@"_s + kComposerCloudChat);
    await(composer->recordVoice());
    EXPECT_TRUE(platform.voiceFailure);
    EXPECT_EQ(outbox().size(), 0u);
}

}  // namespace
}  // namespace tarvo::test
