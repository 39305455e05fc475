#pragma once

#include <atomic>
#include <memory>

#include "tarvo_messenger/calls/webrtc_media_engine.h"

namespace tarvo::test {

// Buffers that reached one fake speaker; written on GStreamer's threads.
struct SpeakerCounter {
    std::atomic<int> buffers{0};
    // Buffers of 16-bit samples with a sample above a tenth of full scale:
    // the far side's tone, not silence.
    std::atomic<int> loudBuffers{0};
};

// A live test tone for a microphone and a fake speaker that counts what it
// plays (clocked, like a real one): no audio device needed. Give each side
// its own pitch, so that echo cancellation cannot take one side's tone for
// the other's echo.
WebRtcAudioDevices toneDevices(double pitch, std::shared_ptr<SpeakerCounter> speaker);

// A microphone that fails as it starts, as one without a sound card does.
GstElementMaker brokenMicrophone();

// GStreamer has been initialised in this process.
bool gstreamerStarted();

}  // namespace tarvo::test
