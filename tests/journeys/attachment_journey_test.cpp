// Files and voice notes between two people: sent from the composer, fetched
// by the receiver, checked, and opened or played.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "message_pipeline/attachments/voice_note.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/voice/voice_time.h"
#include "tests/journeys/journey_world.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Bytes of every value, more than one download chunk (48 KiB) long.
QByteArray fileBytes() {
    // 48 KiB is 49152 bytes, so the file takes a full chunk and a second one of 10848 bytes.
    QByteArray bytes(60000, Qt::Uninitialized);
    // Since 7 is odd, i * 7 runs through all 256 byte values. The i / 251 part shifts the pattern,
    // so the chunks differ: the first starts with 0, the second, at 49152, with 195. Without it
    // both would start alike and a repeated chunk would go unnoticed.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// The chunks of attachments that user fetched from the server so far.
int chunkFetchesBy(const FakeTarvoServer& server, const std::string& user) {
    int fetched = 0;
    for (const RecordedRequest& request : server.requestsTo("/api/v1/attachments")) {
        // The user is told by the end of the bearer token, so a request without that header counts
        // for nobody.
        const std::string token = request.header("Authorization").value_or(std::string());
        if (request.method == "GET" && request.query("index") && token.ends_with("-" + user)) ++fetched;
    }
    return fetched;
}

// The text of the visible label named objectName; empty while none shows.
QString labelText(const Person& who, const QString& objectName) {
    // The cast passes a null through, so a hidden label and a missing one both give an empty text.
    auto* label = qobject_cast<QLabel*>(who.visibleWidget(objectName));
    return label ? label->text() : QString();
}

TEST_F(JourneyTest, AFileAndAVoiceNoteAreSentFetchedCheckedAndOpened) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    registerBoth(alice, bob);
    QTemporaryDir files;
    const QString path = files.filePath(u"minutes.txt"_s);
    const QByteArray sent = fileBytes();
    {
        // The block closes the file, which flushes its bytes to disk before alice's dialog picks
        // the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(sent) == sent.size());
    }

    log.step(u"alice attaches a file and confirms it"_s);
    alice.focusWindow();
    alice.startChat(u"bob"_s);
    alice.click(alice.find<QAbstractButton>(u"composerAttach"_s, u"the attach button"_s));
    alice.chooseFile(path);
    alice.find<QWidget>(u"attachmentConfirmation"_s, u"the confirmation of the attachment"_s);
    alice.click(alice.buttonIn(u"attachmentConfirmation"_s, l10n::tr("s112")));
    // The confirmation must be gone before the chat behind it is looked at.
    alice.waitUntil([&] { return !alice.visibleWidget(u"attachmentConfirmation"_s); },
                    u"alice's confirmation closes"_s);
    alice.waitUntil([&] { return labelText(alice, u"fileName"_s) == u"minutes.txt"_s; },
                    u"alice sees her file in the chat"_s);

    log.step(u"bob sees the file"_s);
    bob.focusWindow();
    bob.openChatRow(u"alice"_s);
    bob.find<QWidget>(u"fileBubble"_s, u"the file's bubble"_s);
    bob.waitUntil([&] { return labelText(bob, u"fileName"_s) == u"minutes.txt"_s; }, u"bob sees the file's name"_s);

    log.step(u"bob opens the file: it is fetched, checked and opened"_s);
    bob.click(bob.find<QAbstractButton>(u"fileOpen"_s, u"the file's open button"_s));
    bob.waitUntil([&] { return !bob.openedUrls.isEmpty(); }, u"the desktop opens bob's copy of the file"_s);
    const QUrl opened = bob.openedUrls.last();
    ASSERT_TRUE(opened.isLocalFile()) << opened.toString().toStdString();
    QFile copy(opened.toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << opened.toString().toStdString();
    // The whole content is compared, so a lost, swapped or repeated chunk shows here.
    EXPECT_EQ(copy.readAll(), sent);
    // Only the ending is checked: the local copy may carry another name, but the desktop chooses a
    // program by the ending.
    EXPECT_TRUE(opened.fileName().endsWith(u".txt"_s)) << opened.toString().toStdString();

    log.step(u"alice records a voice note of a second and sends it"_s);
    alice.focusWindow();
    alice.click(alice.find<QAbstractButton>(u"composerVoice"_s, u"the voice button"_s));
    alice.find<QWidget>(u"voiceRecorder"_s, u"the voice recorder"_s);
    alice.click(alice.find<QAbstractButton>(u"voiceRecord"_s, u"the record button"_s));
    // The label's text at zero, "0:00" in its time. voiceTime drops part-seconds, so the text
    // first differs once a full second is recorded.
    const QString started = l10n::tr("s314", {voiceTime(0)});
    alice.waitUntil(
        [&] {
            const QString elapsed = labelText(alice, u"voiceElapsed"_s);
            return !elapsed.isEmpty() && elapsed != started;
        },
        u"alice sees a second recorded"_s);
    // The same button stops the recording.
    alice.click(alice.find<QAbstractButton>(u"voiceRecord"_s));
    auto* send = alice.find<QAbstractButton>(u"voiceSend"_s, u"the recorder's send button"_s);
    alice.waitUntil([&] { return send->isEnabled(); }, u"alice can send the recording"_s);
    // Rebuilds the expected WAV from what the microphone delivered. Clearing the lowest bit rounds
    // down to whole 16-bit samples, so 3201 bytes would become 3200. Taken only once sending is
    // enabled, when the recording has ended and heard no longer grows.
    const QByteArray note = voiceWav(alice.heard.left(alice.heard.size() & ~qsizetype(1)));
    alice.click(send);
    alice.waitUntil([&] { return !alice.visibleWidget(u"voiceRecorder"_s); }, u"alice's recorder closes once sent"_s);

    log.step(u"bob sees the voice note, not yet fetched"_s);
    bob.focusWindow();
    // Looked up anew for each use, so no pointer is kept across a redraw of the bubble.
    const auto toggle = [&bob] {
        return bob.find<QAbstractButton>(u"voiceToggle"_s, u"the voice note's play button"_s);
    };
    bob.waitUntil([&] { return labelText(bob, u"voiceLabel"_s).endsWith(voiceTime(voiceDuration(note))); },
                  u"bob sees the note's length"_s);
    // The chunks of the text file are already in this count, so the note's own fetches show only
    // as an increase over it.
    const int fetchedBefore = chunkFetchesBy(*server, "bob");
    // The position slider shows only for a loaded note, so its absence means that nothing was
    // fetched ahead of the press.
    EXPECT_FALSE(bob.visibleWidget(u"voiceSlider"_s)) << "the note shows as loaded before any press";

    log.step(u"bob plays it: fetched and checked on the first press"_s);
    bob.click(toggle());
    bob.waitUntil([&] { return !bob.played.isEmpty(); }, u"bob's speaker plays the note"_s);
    // Byte for byte the sender's WAV, so the note came through upload, download and check
    // unchanged.
    EXPECT_EQ(bob.played.last(), note);
    EXPECT_GT(chunkFetchesBy(*server, "bob"), fetchedBefore);
    bob.find<QWidget>(u"voiceSlider"_s, u"the loaded note's position slider"_s);

    log.step(u"bob pauses and plays again without fetching again"_s);
    // Taken after the first playing, so that the second one can be shown to add nothing.
    const int fetchedOnce = chunkFetchesBy(*server, "bob");
    bob.click(toggle());
    // The speaker records only its plays, so the pause is read from the button's tooltip.
    bob.waitUntil([&] { return toggle()->toolTip() == l10n::tr("s325"); }, u"bob's note pauses"_s);
    bob.click(toggle());
    // The first press added one entry and the pause none, so two entries mean that the speaker was
    // started again.
    bob.waitUntil([&] { return bob.played.size() == 2; }, u"bob's speaker plays the note again"_s);
    EXPECT_EQ(bob.played.last(), note);
    EXPECT_EQ(chunkFetchesBy(*server, "bob"), fetchedOnce);
}

}  // namespace
}  // namespace tarvo::test
