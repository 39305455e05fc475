/*
 * Drives the voice bubble from a message sent by alice to the play button in bob's view, with a
 * scripted player in place of sound output. sendVoice prepares, uploads and sends a note, show
 * opens a view on the stored message, and press clicks the button and waits for any loading to
 * end. The recorded requests then tell which pieces were fetched, and the speaker which bytes were
 * played and from where. The last test leaves out the view and calls the controller itself.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/attachments/voice_note.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/voice/audio_devices.h"
#include "tarvo_messenger/voice/voice_bubble_controller.h"
#include "tarvo_messenger/voice/voice_bubble_view.h"
#include "tarvo_messenger/voice/voice_playback.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::kDhChat;

const QString kVoiceCloudChat = u"44444444444444444444444444444444"_s;
const QString kVoiceOtpChat = u"55555555555555555555555555555555"_s;

QCoro::Task<void> finishedStep() {
    co_return;
}

// No audio device on CI: records what it was asked to play.
class ScriptedSpeaker : public AudioPlayer {
public:
    using AudioPlayer::AudioPlayer;
    // Not a coroutine itself: it records the call and emits the signal before returning a task
    // that has already finished. The view thus learns of the change at once, with no real playback
    // behind it. Position and end signals never come by themselves; a test has to emit them.
    QCoro::Task<void> play(QByteArray wav, qint64 fromMs) override {
        played.append(wav);
        starts.append(fromMs);
        Q_EMIT playingChanged(true);
        return finishedStep();
    }
    QCoro::Task<void> pause() override {
        Q_EMIT playingChanged(false);
        return finishedStep();
    }
    void seek(qint64 positionMs) override { seeks.append(positionMs); }

    QList<QByteArray> played;
    QList<qint64> starts;
    QList<qint64> seeks;
};

// PCM of n bytes that is not all one value, so pieces that are swapped show.
QByteArray pcmOf(qsizetype n) {
    QByteArray pcm(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) pcm[i] = char(i * 7 % 251);
    return pcm;
}

// alice sends bob voice notes; bob's bubble is under test.
class VoiceBubbleTest : public test::DhFixture {
protected:
    VoiceBubbleTest() {
        pairUp(true);
        addDirectChats({{kVoiceCloudChat, "cloud"}, {kVoiceOtpChat, "otp"}});
    }

    // alice records, uploads and sends a note; bob's stored message.
    ordered_json sendVoice(const QByteArray& wav, const QString& chatId) {
        const bool sealed = chatId == kDhChat;
        const QString identity = serverIdentity(alice.transport->origin());
        const PreparedVoice prepared = await(prepareVoice(wav, chatId, sealed, u"bob"_s, u"alice"_s, identity));
        const MessagePipeline pipeline = await(alice.dh->outgoing(u"bob"_s, {}, chatId));
        const QString id = fromStd(prepared.descriptor().at("id").get<std::string>());
        await(alice.client->enqueue(u"bob"_s,
                                    MessageDraft(utf8Bytes(jsonText(prepared.descriptor())),
                                                 QString::fromLatin1(attachment_keys::kVoiceContentType)),
                                    pipeline, chatId, id, prepared.upload()));
        await(alice.client->flush());
        return bob.receiveLast();
    }

    // Returns once the descriptor has left the Opening state, whether it became Ready or Failed,
    // so callers check which. The wait runs the event loop, which the opening needs to make
    // progress. A timeout is recorded as a failure but still returns the view.
    std::unique_ptr<VoiceBubbleView> show(const ordered_json& message) {
        BubbleContext context;
        context.dh = bob.dh.get();
        auto view = std::make_unique<VoiceBubbleView>(context, message, [this](QObject* parent) -> AudioPlayer* {
            speaker = new ScriptedSpeaker(parent);
            return speaker;
        });
        view->show();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return view->controller().state().descriptor != VoiceBubbleState::Descriptor::Opening; }, 5000));
        return view;
    }
    // Presses the play/pause button and waits until the press is handled.
    static void press(VoiceBubbleView& view) {
        auto* toggle = view.findChild<QToolButton*>(u"voiceToggle"_s);
        ASSERT_NE(toggle, nullptr);
        ASSERT_TRUE(toggle->isEnabled());
        toggle->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.playback()->state().loading; }, 5000));
    }
    // The upload's opening POST and the request for the record use the same path but carry no
    // index, so they are skipped. What remains is the piece numbers in the order they were asked
    // for.
    std::vector<std::int64_t> pieceIndices() {
        std::vector<std::int64_t> indices;
        for (const auto& r : server.requestsTo("/api/v1/attachments")) {
            if (const auto index = r.query("index")) indices.push_back(std::stoll(*index));
        }
        return indices;
    }

    // The player last made for a view. The test does not delete it and should use it only while
    // that view is alive.
    ScriptedSpeaker* speaker = nullptr;
};

TEST_F(VoiceBubbleTest, NotesAreFetchedInWholePiecesOnTheFirstPlayOnly) {
    struct Case {
        const char* name;
        qsizetype wavBytes;
        QString chatId;
        std::vector<std::int64_t> pieces;
    };
    // A sealed note carries a 16-byte tag: 49,136 bytes of WAV fill one piece exactly.
    const std::vector<Case> cases{
        {"one full piece", 49152, kVoiceCloudChat, {0}},
        {"one byte over, in two", 49154, kVoiceCloudChat, {0, 1}},
        {"sealed, one full piece", 49136, kDhChat, {0}},
        {"sealed, three pieces", 100000, kDhChat, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the requests of the previous case, so the piece numbers belong to this note alone.
        server.clearRequests();
        // The header is taken off first because voiceWav adds it again, which makes the whole WAV
        // exactly wavBytes long.
        const QByteArray wav = voiceWav(pcmOf(c.wavBytes - kWavHeaderBytes));
        auto view = show(sendVoice(wav, c.chatId));
        ASSERT_EQ(view->controller().state().descriptor, VoiceBubbleState::Descriptor::Ready);
        EXPECT_TRUE(pieceIndices().empty());  // nothing before the first press
        EXPECT_FALSE(view->findChild<QSlider*>(u"voiceSlider"_s)->isVisibleTo(view.get()));
        press(*view);
        EXPECT_EQ(pieceIndices(), c.pieces);
        ASSERT_EQ(speaker->played.size(), 1);
        // The player must get the original WAV in sealed cases too, so the pieces have been joined
        // and opened by then.
        EXPECT_EQ(speaker->played[0], wav);
        EXPECT_TRUE(view->playback()->state().playing);
        EXPECT_TRUE(view->findChild<QSlider*>(u"voiceSlider"_s)->isVisibleTo(view.get()));

        press(*view);  // pause, then on again: no second download
        press(*view);
        EXPECT_EQ(pieceIndices(), c.pieces);
        EXPECT_EQ(speaker->played.size(), 2);
    }
}

TEST_F(VoiceBubbleTest, PositionsPauseAndTheEnd) {
    // Five seconds of PCM give the 5000 ms that the label, the slider and the end position are
    // checked against.
    const QByteArray wav = voiceWav(pcmOf(5 * kVoiceBytesPerSecond));
    auto view = show(sendVoice(wav, kVoiceCloudChat));
    EXPECT_EQ(view->controller().state().durationMs, 5000);
    EXPECT_TRUE(view->findChild<QLabel*>(u"voiceLabel"_s)->text().endsWith(u" · 0:05"_s));
    press(*view);
    Q_EMIT speaker->positionChanged(3000);
    press(*view);  // pause at 3 s
    press(*view);  // goes on from 3 s
    Q_EMIT speaker->positionChanged(4990);
    // The backend may stop short of the descriptor's length; the end is the end.
    Q_EMIT speaker->ended();
    EXPECT_EQ(view->playback()->state().positionMs, 5000);
    EXPECT_FALSE(view->playback()->state().playing);
    EXPECT_EQ(view->findChild<QSlider*>(u"voiceSlider"_s)->value(), 5000);
    press(*view);  // starts over
    // One entry for each start: the first press, the resume at the reported 3000 ms, and the
    // replay, which begins at 0 because the note had ended.
    EXPECT_EQ(speaker->starts, (QList<qint64>{0, 3000, 0}));
}

TEST_F(VoiceBubbleTest, ServerAnswersThatDoNotFitFailThePressAndTheNextOneStartsAfresh) {
    // Two bytes more than a piece, so a correct answer is one piece of 49152 bytes and one of 2.
    // The faulty answers below are measured against these lengths.
    const QByteArray wav = voiceWav(pcmOf(49154 - kWavHeaderBytes));
    const ordered_json message = sendVoice(wav, kVoiceCloudChat);
    auto view = show(message);
    // The stored body is Base64 around the descriptor's JSON text, and in this cloud chat it can
    // be read without keys. The scripted record copies its values from there, so each case departs
    // from a matching answer in one point.
    const ordered_json descriptor =
        parseJson(decodeUtf8(fromBase64(fromStd(message.at("content").at("body").get<std::string>()))));
    const ordered_json record{{"id", descriptor.at("id")},
                              {"chat_id", kVoiceCloudChat.toStdString()},
                              {"size", descriptor.at("size")},
                              {"sha256", descriptor.at("sha256")},
                              {"encrypted", descriptor.at("encrypted")}};
    const std::string full = toStd(toBase64(wav.first(49152)));
    struct Case {
        const char* name;
        ordered_json record;
        std::vector<ordered_json> pieces;  // answered in order before the server's own
    };
    ordered_json otherChat = record;
    otherChat["chat_id"] = std::string(32, 'f');
    ordered_json otherSize = record;
    otherSize["size"] = 49152;
    // "AAAA" decodes to three bytes, one too many for the last piece. "AAA=" decodes to two, the
    // right length but the wrong content, so only a check of the bytes themselves can refuse it.
    const std::vector<Case> cases{
        {"record of another chat", otherChat, {}},
        {"record of another size", otherSize, {}},
        {"wrong index", record, {ordered_json{{"index", 1}, {"data", full}}}},
        {"short first piece", record, {ordered_json{{"index", 0}, {"data", toStd(toBase64(wav.first(100)))}}}},
        {"long last piece",
         record,
         {ordered_json{{"index", 0}, {"data", full}}, ordered_json{{"index", 1}, {"data", "AAAA"}}}},
        {"data not Base64", record, {ordered_json{{"index", 0}, {"data", "!!"}}}},
        {"altered bytes",
         record,
         {ordered_json{{"index", 0}, {"data", full}}, ordered_json{{"index", 1}, {"data", "AAA="}}}},
    };
    const std::string path = "/api/v1/attachments";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Scripted answers are used in order, so the record must be queued before the pieces.
        server.script("GET", path, test::FakeResponse::json(c.record));
        for (const ordered_json& piece : c.pieces) server.script("GET", path, test::FakeResponse::json(piece));
        press(*view);
        EXPECT_EQ(view->playback()->state().error, l10n::text("s321"));
        EXPECT_FALSE(view->playback()->state().loaded);
        EXPECT_TRUE(speaker->played.isEmpty());
        std::vector<std::int64_t> expected;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) expected.push_back(std::int64_t(i));
        // The match also shows that each case used up its scripted pieces, so none is left over to
        // answer a later press on this same view.
        EXPECT_EQ(pieceIndices(), expected);  // a refused record stops before any piece
    }
    server.clearRequests();
    press(*view);  // the server's own answers, from piece 0
    EXPECT_EQ(pieceIndices(), (std::vector<std::int64_t>{0, 1}));
    EXPECT_FALSE(view->playback()->state().error);
    ASSERT_EQ(speaker->played.size(), 1);
    EXPECT_EQ(speaker->played[0], wav);
}

TEST_F(VoiceBubbleTest, DescriptorsThatCannotBeShown) {
    const QByteArray wav = voiceWav(pcmOf(3200));
    // Both notes are sent properly and then altered in the received copy. The first is moved to
    // the otp chat; the second names an attachment other than the one in its descriptor. Either
    // mismatch must end in Failed, with no playback object and no offer of the keys button.
    ordered_json otp = sendVoice(wav, kVoiceCloudChat);
    otp["chat_id"] = kVoiceOtpChat.toStdString();
    ordered_json otherAttachment = sendVoice(wav, kVoiceCloudChat);
    otherAttachment["attachment_id"] = std::string(32, 'e');
    for (const ordered_json& message : {otp, otherAttachment}) {
        auto view = show(message);
        EXPECT_EQ(view->controller().state().descriptor, VoiceBubbleState::Descriptor::Failed);
        auto* status = view->findChild<QLabel*>(u"voiceStatus"_s);
        EXPECT_TRUE(status->isVisibleTo(view.get()));
        EXPECT_EQ(status->text(), l10n::tr("s328"));
        EXPECT_FALSE(view->findChild<QPushButton*>(u"keysButton"_s)->isVisibleTo(view.get()));
        EXPECT_EQ(view->playback(), nullptr);
    }
}

TEST_F(VoiceBubbleTest, ADescriptorThatChangedSinceItWasShownIsNotPlayed) {
    const QByteArray wav = voiceWav(pcmOf(3200));
    const ordered_json message = sendVoice(wav, kVoiceCloudChat);
    VoiceBubbleController controller(*bob.dh, message);
    ordered_json descriptor = await(controller.descriptor());
    // Only the duration differs, a field that does not affect which bytes would be fetched. It is
    // still refused, and before any piece is requested.
    descriptor["duration_ms"] = 99;
    try {
        (void)await(controller.download(descriptor));
        ADD_FAILURE() << "a changed descriptor was downloaded";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Voice changed");
    }
    EXPECT_TRUE(pieceIndices().empty());
}

}  // namespace
}  // namespace tarvo
