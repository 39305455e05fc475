// Call set-up between two in-process webrtcbin engines (test tone in, fake
// speaker out, host candidates only): the time from opening the media to both
// sides connected, and the CPU an established call takes per second of audio.
// Usage: bench_call_setup [runs] [seconds of audio]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tarvo_messenger/calls/webrtc_media_engine.h"
#include "tests/support/async.h"
#include "tests/support/test_audio_devices.h"

namespace {

using tarvo::MediaConnectionState;
using tarvo::MediaSession;
using tarvo::SdpType;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits on the event loop (sleeping, not spinning, so that the CPU figure
// is the media's) until done() or the limit; false on the limit.
template <typename Done>
bool waitUntil(Done done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > limitMs) loop.quit();
    });
    tick.start();
    if (!done()) loop.exec();
    return done();
}

struct Call {
    std::unique_ptr<MediaSession> caller;
    std::unique_ptr<MediaSession> callee;
    bool callerConnected = false;
    bool calleeConnected = false;
};

// Opens both sides and exchanges offer and answer; "connected" follows later.
void connect(Call& call, tarvo::MediaEngine& a, tarvo::MediaEngine& b) {
    call.caller = tarvo::test::await(a.open(tarvo::IceConfig{}));
    call.callee = tarvo::test::await(b.open(tarvo::IceConfig{}));
    QObject::connect(call.caller.get(), &MediaSession::connectionStateChanged, [&call](MediaConnectionState state) {
        call.callerConnected = state == MediaConnectionState::Connected;
    });
    QObject::connect(call.callee.get(), &MediaSession::connectionStateChanged, [&call](MediaConnectionState state) {
        call.calleeConnected = state == MediaConnectionState::Connected;
    });
    const QString offer = tarvo::test::await(call.caller->description(SdpType::Offer));
    tarvo::test::await(call.callee->setRemoteDescription(SdpType::Offer, offer));
    const QString answer = tarvo::test::await(call.callee->description(SdpType::Answer));
    tarvo::test::await(call.caller->setRemoteDescription(SdpType::Answer, answer));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int audioSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    auto speakerA = std::make_shared<tarvo::test::SpeakerCounter>();
    auto speakerB = std::make_shared<tarvo::test::SpeakerCounter>();
    tarvo::WebRtcMediaEngine engineA(tarvo::test::toneDevices(440, speakerA));
    tarvo::WebRtcMediaEngine engineB(tarvo::test::toneDevices(660, speakerB));

    std::vector<double> setups;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        Call call;
        connect(call, engineA, engineB);
        if (!waitUntil([&call] { return call.callerConnected && call.calleeConnected; }, 15000)) {
            std::fprintf(stderr, "run %d: not connected within 15 s\n", run + 1);
            return 1;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        setups.push_back(ms);
        std::printf("set-up run %d: %.1f ms\n", run + 1, ms);
        const bool last = run + 1 == runs;
        if (!last) continue;

        // The established call: let audio settle, then measure.
        waitUntil([] { return false; }, 1000);
        const int buffersBefore = speakerA->buffers + speakerB->buffers;
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        waitUntil([] { return false; }, audioSeconds * 1000);
        const double cpu = cpuSeconds() - cpuBefore;
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        std::printf(
            "established call, both ends in this process: %.1f ms CPU per second of audio "
            "(%.1f ms per end), %d buffers played over %.1f s\n",
            1000.0 * cpu / seconds, 500.0 * cpu / seconds, speakerA->buffers + speakerB->buffers - buffersBefore,
            seconds);
    }
    std::sort(setups.begin(), setups.end());
    std::printf("set-up to connected: median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n",
                setups[setups.size() / 2], setups.front(), setups.back(), runs);
    return 0;
}
