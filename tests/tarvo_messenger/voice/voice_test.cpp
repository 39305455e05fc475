/*
 * Drives the voice recorder and the voice player with fake audio devices, so recording, sending
 * and playback run without hardware. The fake microphone keeps the callbacks the recorder gives
 * it, and a test calls them to act as the stream. The fake speaker notes where playback was
 * started or moved, and the test emits its position signals. Results are read from state(); a stop
 * the recorder makes on its own is waited for with qWaitFor, because it needs the event loop.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTest>

#include "message_pipeline/async/failed_task.h"
#include "message_pipeline/attachments/voice_note.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/voice/audio_devices.h"
#include "tarvo_messenger/voice/voice_playback.h"
#include "tarvo_messenger/voice/voice_recorder.h"
#include "tarvo_messenger/voice/voice_time.h"
#include "tests/support/async.h"
#include "tests/support/qt_printers.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

QCoro::Task<void> done() {
    co_return;
}

// A microphone whose stream the test feeds.
class FakeMicrophone : public AudioRecorder {
public:
    QCoro::Task<bool> hasPermission() override { return ready(permitted); }
    // A refused start returns before the callbacks are stored, so chunk and error stay empty until
    // one start has succeeded.
    QCoro::Task<void> start(std::function<void(QByteArray)> onChunk, std::function<void()> onError) override {
        if (!startable) return failedTask<void>(NetworkError("no device"));
        chunk = std::move(onChunk);
        error = std::move(onError);
        ++starts;
        return done();
    }
    QCoro::Task<void> stop() override {
        ++stops;
        return done();
    }

    bool permitted = true;
    bool startable = true;
    int starts = 0;
    int stops = 0;
    std::function<void(QByteArray)> chunk;
    std::function<void()> error;
};

class FakeSpeaker : public AudioPlayer {
public:
    QCoro::Task<void> play(QByteArray, qint64 fromMs) override {
        plays.append(fromMs);
        Q_EMIT playingChanged(true);
        return done();
    }
    QCoro::Task<void> pause() override {
        Q_EMIT playingChanged(false);
        return done();
    }
    void seek(qint64 positionMs) override { seeks.append(positionMs); }

    QList<qint64> plays;
    QList<qint64> seeks;
};

TEST(VoiceTime, MinutesAndSeconds) {
    // Parts of a second are cut: 59,999 ms still reads 0:59.
    const std::vector<std::pair<qint64, QString>> cases{
        {0, u"0:00"_s}, {59'999, u"0:59"_s}, {65'000, u"1:05"_s}, {120'000, u"2:00"_s}, {605'000, u"10:05"_s}};
    for (const auto& [ms, text] : cases) EXPECT_EQ(voiceTime(ms), text) << ms;
}

class VoiceRecorderTest : public testing::Test {
protected:
    // Replaces the recorder; calling it again drops the earlier one with its state. The sender
    // notes the bytes before it looks at sendFailure, so sent also counts failed attempts.
    VoiceRecorder& make(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        recorder = std::make_unique<VoiceRecorder>(
            microphone,
            [this](QByteArray wav) {
                sent.append(wav);
                return sendFailure ? failedTask<void>(sendFailure) : done();
            },
            limit);
        return *recorder;
    }
    // Start must succeed before a chunk is fed, because the microphone has no callback until then.
    // An empty list leaves the recorder running with no audio.
    void record(std::vector<qsizetype> chunks) {
        await(recorder->start());
        for (qsizetype size : chunks) microphone.chunk(QByteArray(size, '\2'));
    }

    FakeMicrophone microphone;
    std::unique_ptr<VoiceRecorder> recorder;
    QList<QByteArray> sent;
    std::exception_ptr sendFailure;
};

TEST_F(VoiceRecorderTest, NoteLengths) {
    struct Case {
        const char* name;
        std::vector<qsizetype> chunks;
        qint64 durationMs;  // -1: no note, "s310"
    };
    // The sizes show 32 bytes per millisecond: 1600 bytes are 50 ms, too short for a note, and
    // 3200 are 100 ms, which is enough. A sample takes more than one byte, so the last of 3201 is
    // dropped.
    const std::vector<Case> cases{
        {"50 ms", {1600}, -1},
        {"exactly 0.1 s", {3200}, 100},
        {"odd count loses a byte", {3201}, 100},
        {"two chunks", {1600, 1600}, 100},
    };
    // One recorder serves all cases, so the second case also shows that a new recording clears the
    // s310 left by the first.
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record(c.chunks);
        await(recorder->stop());
        const VoiceRecorderState& state = recorder->state();
        EXPECT_FALSE(state.recording);
        EXPECT_FALSE(state.busy);
        if (c.durationMs < 0) {
            EXPECT_TRUE(state.wav.isEmpty());
            EXPECT_EQ(state.error, l10n::text("s310"));
        } else {
            EXPECT_EQ(voiceDuration(state.wav), c.durationMs);
            EXPECT_FALSE(state.error);
        }
    }
}

TEST_F(VoiceRecorderTest, StopsAtTheSizeLimitCuttingTheLastChunk) {
    make();
    // 120 s at 32 bytes per millisecond are 3,840,000 bytes. The first chunk leaves room for
    // 840,000, so the second is cut there and the third adds nothing, nor may it stop the
    // microphone again.
    record({3'000'000, 1'000'000, 5000});
    EXPECT_TRUE(QTest::qWaitFor([this] { return !recorder->state().recording && !recorder->state().busy; }, 1000));
    EXPECT_EQ(voiceDuration(recorder->state().wav), 120'000);
    EXPECT_EQ(microphone.stops, 1);
}

TEST_F(VoiceRecorderTest, StopsAtTheTimeLimit) {
    make(std::chrono::milliseconds(100));
    // 6400 bytes are 200 ms of audio, twice the limit: the limit counts elapsed time, and audio
    // that came in before it is kept whole.
    record({6400});
    EXPECT_TRUE(QTest::qWaitFor([this] { return !recorder->state().wav.isEmpty(); }, 1000));
    EXPECT_EQ(voiceDuration(recorder->state().wav), 200);
}

TEST_F(VoiceRecorderTest, StartFailures) {
    struct Case {
        const char* name;
        bool permitted, startable;
        LocalizedText error;
    };
    const std::vector<Case> cases{
        {"no permission", false, true, l10n::text("s307")},
        {"no device", true, false, l10n::text("s309")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        microphone.permitted = c.permitted;
        microphone.startable = c.startable;
        make();
        await(recorder->start());
        EXPECT_EQ(recorder->state().error, c.error);
        EXPECT_FALSE(recorder->state().recording);
        EXPECT_FALSE(recorder->state().busy);
    }
}

TEST_F(VoiceRecorderTest, StreamErrorMakesNoNote) {
    make();
    // Enough audio for a note of 200 ms has arrived, yet the error discards it.
    record({6400});
    microphone.error();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !recorder->state().busy && !recorder->state().recording; }, 1000));
    EXPECT_EQ(recorder->state().error, l10n::text("s308"));
    EXPECT_TRUE(recorder->state().wav.isEmpty());
}

TEST_F(VoiceRecorderTest, OnlyASuspendedOrHiddenApplicationStops) {
    make();
    record({3200});
    recorder->applicationStateChanged(Qt::ApplicationInactive);  // another window took the focus
    // Stopping is asynchronous, so a wrong stop gets time to show.
    QTest::qWait(50);
    EXPECT_TRUE(recorder->state().recording);
    recorder->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !recorder->state().wav.isEmpty(); }, 1000));
}

TEST_F(VoiceRecorderTest, SendingAndItsFailures) {
    make();
    record({3200});
    await(recorder->stop());
    // A DhError carries its own text and that is shown; another exception, like the StateError
    // below, becomes the general s318.
    sendFailure = std::make_exception_ptr(DhError(l10n::text("s154"), DhError::Kind::Keys));
    EXPECT_FALSE(await(recorder->send()));
    EXPECT_EQ(recorder->state().error, l10n::text("s154"));
    sendFailure = std::make_exception_ptr(StateError("nope"));
    EXPECT_FALSE(await(recorder->send()));
    EXPECT_EQ(recorder->state().error, l10n::text("s318"));
    EXPECT_FALSE(recorder->state().wav.isEmpty());  // the note stays for another try
    sendFailure = nullptr;
    EXPECT_TRUE(await(recorder->send()));
    EXPECT_EQ(sent.size(), 3);
    // recording anew discards the note
    record({});
    EXPECT_TRUE(recorder->state().wav.isEmpty());
}

TEST(VoicePlayback, LoadsOnceAndStartsOverAtTheEnd) {
    FakeSpeaker speaker;
    int loads = 0;
    bool failLoad = true;
    VoicePlayback playback(speaker, 5000, [&]() -> QCoro::Task<QByteArray> {
        ++loads;
        if (failLoad) return failedTask<QByteArray>(StateError("Invalid chunk"));
        return ready(QByteArray("wav"));
    });
    // a failed load shows s321 and loads again next time
    await(playback.toggle());
    EXPECT_EQ(playback.state().error, l10n::text("s321"));
    EXPECT_FALSE(playback.state().loaded);
    playback.seek(1000);  // no slider before the audio is loaded
    EXPECT_TRUE(speaker.seeks.isEmpty());
    failLoad = false;
    await(playback.toggle());
    EXPECT_TRUE(playback.state().playing);
    EXPECT_FALSE(playback.state().error);
    // The fake speaker keeps no position, so the 3000 in the next play can come only from this
    // signal.
    Q_EMIT speaker.positionChanged(3000);
    await(playback.toggle());  // pause
    EXPECT_FALSE(playback.state().playing);
    await(playback.toggle());  // continues at 3 s
    // A position equal to the 5000 ms length plus a stopped player means the end, so the next
    // toggle plays from 0, not from 5000.
    Q_EMIT speaker.positionChanged(5000);
    Q_EMIT speaker.playingChanged(false);  // the end
    await(playback.toggle());              // starts over
    EXPECT_EQ(speaker.plays, (QList<qint64>{0, 3000, 0}));
    EXPECT_EQ(loads, 2);
    // A target past the end is limited to the length, 5000.
    playback.seek(9000);
    EXPECT_EQ(speaker.seeks, (QList<qint64>{5000}));
}

}  // namespace
}  // namespace tarvo::test
