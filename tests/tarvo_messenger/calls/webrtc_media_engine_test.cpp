#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/calls/webrtc_media_engine.h"
#include "tests/support/async.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_audio_devices.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// The states one session reported, and whether each came on the Qt thread.
struct StateLog {
    std::vector<MediaConnectionState> states;
    bool offQtThread = false;
    int remoteAudio = 0;

    void attach(MediaSession& session) {
        QObject::connect(&session, &MediaSession::connectionStateChanged, [this](MediaConnectionState state) {
            states.push_back(state);
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) offQtThread = true;
        });
        QObject::connect(&session, &MediaSession::remoteAudioStarted, [this] { ++remoteAudio; });
    }
    bool connected() const { return !states.empty() && states.back() == MediaConnectionState::Connected; }
};

// The first call after an install or an update rebuilds GStreamer's plug-in
// registry, which takes seconds: the window must go on meanwhile.
TEST(WebRtcMediaStartTest, AnEngineStartsGStreamerOnAWorkerAtItsFirstOpen) {
    if (gstreamerStarted()) GTEST_SKIP() << "needs a process in which GStreamer has not started yet";
    QTemporaryDir registry;
    ASSERT_TRUE(registry.isValid());
    qputenv("GST_REGISTRY", QFile::encodeName(registry.filePath(u"registry.bin"_s)));
    WebRtcMediaEngine engine{toneDevices(440, std::make_shared<SpeakerCounter>())};
    EXPECT_FALSE(gstreamerStarted());

    bool loopRan = false;
    QTimer::singleShot(0, [&loopRan] { loopRan = true; });
    bool loopRanBeforeOpened = false;
    auto open = [](WebRtcMediaEngine* engine, const bool* loopRan,
                   bool* seen) -> QCoro::Task<std::unique_ptr<MediaSession>> {
        QCoro::Task<std::unique_ptr<MediaSession>> opening = engine->open(IceConfig{});
        std::unique_ptr<MediaSession> session = co_await std::move(opening);
        *seen = *loopRan;
        co_return session;
    };
    std::unique_ptr<MediaSession> session = await(open(&engine, &loopRan, &loopRanBeforeOpened));
    EXPECT_TRUE(session);
    EXPECT_TRUE(gstreamerStarted());
    EXPECT_TRUE(loopRanBeforeOpened);
    qunsetenv("GST_REGISTRY");
}

class WebRtcMediaEngineTest : public ::testing::Test {
protected:
    std::shared_ptr<SpeakerCounter> speakerA = std::make_shared<SpeakerCounter>();
    std::shared_ptr<SpeakerCounter> speakerB = std::make_shared<SpeakerCounter>();
    WebRtcMediaEngine engineA{toneDevices(440, speakerA)};
    WebRtcMediaEngine engineB{toneDevices(660, speakerB)};
};

TEST_F(WebRtcMediaEngineTest, RefusesDescriptionsThatAreNotAudioOnlyWithAFingerprint) {
    std::unique_ptr<MediaSession> session = await(engineA.open(IceConfig{}));
    const QString audio =
        u"v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
        u"a=fingerprint:sha-256 AB:CD\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"_s;
    struct Case {
        const char* name;
        QString sdp;
    };
    const Case cases[] = {
        {"video beside audio", audio + u"m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"_s},
        {"data channel", audio + u"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"_s},
        {"no audio", u"v=0\r\na=fingerprint:sha-256 AB:CD\r\n"_s},
        {"no DTLS fingerprint", u"v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"_s},
        {"over 48,000 characters", audio + u"a=x:"_s + QString(48000, u'x') + u"\r\n"_s},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(await(session->setRemoteDescription(SdpType::Offer, c.sdp)), FormatError) << c.name;
    }
}

TEST_F(WebRtcMediaEngineTest, ADeviceThatCannotBeUsedIsNamedInWords) {
    const WebRtcAudioDevices tone = toneDevices(440, speakerA);
    const GstElementMaker none = []() -> void* { return nullptr; };
    const GstElementMaker broken = brokenMicrophone();
    struct Case {
        const char* name;
        WebRtcAudioDevices devices;
        AudioDevice device;
    };
    const Case cases[] = {
        {"no microphone", {none, tone.speaker}, AudioDevice::Microphone},
        {"a microphone that cannot start", {broken, tone.speaker}, AudioDevice::Microphone},
        {"no speaker", {tone.microphone, none}, AudioDevice::Speaker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebRtcMediaEngine engine(c.devices);
        try {
            await(engine.open(IceConfig{}));
            ADD_FAILURE() << "opened";
        } catch (const StateError& error) {
            EXPECT_EQ(error.localizedText(), audioDeviceText(c.device)) << error.what();
        }
    }
}

TEST_F(WebRtcMediaEngineTest, ClosingWhileADescriptionIsPendingEndsItWithoutCallingBack) {
    std::unique_ptr<MediaSession> session = await(engineA.open(IceConfig{}));
    StateLog log;
    log.attach(*session);
    // The task runs up to its first wait on webrtcbin's promise, then the
    // session goes; the promise's answer and the state changes of the
    // teardown are still on their way from GStreamer's threads.
    QCoro::Task<QString> pending = session->description(SdpType::Offer);
    session.reset();
    EXPECT_THROW(await(std::move(pending)), ClosedError);
    QTest::qWait(200);
    EXPECT_TRUE(log.states.empty());
}

TEST_F(WebRtcMediaEngineTest, TwoEnginesConnectAndCarryAudioBothWays) {
    std::unique_ptr<MediaSession> caller = await(engineA.open(IceConfig{}));
    std::unique_ptr<MediaSession> callee = await(engineB.open(IceConfig{}));
    StateLog callerLog;
    StateLog calleeLog;
    callerLog.attach(*caller);
    calleeLog.attach(*callee);

    QString offer;
    try {
        offer = await(caller->description(SdpType::Offer));
    } catch (const StateError& error) {
        // libnice leaves out loopback addresses: a machine with no other
        // interface gathers nothing.
        if (QString::fromUtf8(error.what()) == u"No ICE candidates"_s) {
            GTEST_SKIP() << "no network interface besides loopback to gather ICE candidates on";
        }
        throw;
    }
    EXPECT_TRUE(offer.contains(u"a=candidate:"_s));
    EXPECT_TRUE(offer.contains(u"m=audio "_s));
    EXPECT_TRUE(offer.contains(u"a=fingerprint:sha-256 "_s));
    EXPECT_TRUE(offer.contains(u"OPUS/48000"_s, Qt::CaseInsensitive));
    EXPECT_FALSE(offer.contains(u"m=video "_s));

    await(callee->setRemoteDescription(SdpType::Offer, offer));
    const QString answer = await(callee->description(SdpType::Answer));
    EXPECT_TRUE(answer.contains(u"a=candidate:"_s));
    await(caller->setRemoteDescription(SdpType::Answer, answer));

    EXPECT_TRUE(QTest::qWaitFor([&] { return callerLog.connected() && calleeLog.connected(); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return speakerA->buffers > 20 && speakerB->buffers > 20; }, 5000))
        << speakerA->buffers << " / " << speakerB->buffers;
    EXPECT_EQ(callerLog.remoteAudio, 1);
    EXPECT_EQ(calleeLog.remoteAudio, 1);
    EXPECT_FALSE(callerLog.offQtThread);
    EXPECT_FALSE(calleeLog.offQtThread);
    ASSERT_FALSE(callerLog.states.empty());
    EXPECT_EQ(callerLog.states.front(), MediaConnectionState::Connecting);

    // Muted, the caller sends silence (the tone stops reaching the callee's
    // speaker, after the jitter buffer drains); unmuted, the tone comes back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return speakerB->loudBuffers > 10; }, 3000)) << speakerB->loudBuffers;
    caller->setMuted(true);
    QTest::qWait(700);
    const int loudWhileMuted = speakerB->loudBuffers;
    QTest::qWait(500);
    EXPECT_EQ(speakerB->loudBuffers, loudWhileMuted);
    EXPECT_GT(speakerA->loudBuffers, 0);  // the callee's tone still flows the other way
    caller->setMuted(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return speakerB->loudBuffers > loudWhileMuted + 10; }, 3000));

    // Closed: the far side's teardown reaches nothing here any more.
    const size_t reported = callerLog.states.size();
    caller->close();
    callee.reset();
    QTest::qWait(300);
    EXPECT_EQ(callerLog.states.size(), reported);
}

}  // namespace
}  // namespace tarvo::test
