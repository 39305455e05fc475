#pragma once

#include <functional>

#include "tarvo_messenger/calls/media_engine.h"

namespace tarvo {

// Makes a new GStreamer element and returns it floating, as a GstElement*;
// the opaque pointer keeps GStreamer out of this header.
using GstElementMaker = std::function<void*()>;

// Where the call's audio comes from and goes to.
struct WebRtcAudioDevices {
    GstElementMaker microphone;
    GstElementMaker speaker;
};

// The system's default microphone and speaker.
WebRtcAudioDevices systemAudioDevices();

// Call media on GStreamer's webrtcbin: Opus over DTLS-SRTP, the microphone
// through webrtcdsp (echo cancellation, noise suppression, gain control),
// descriptions with every gathered candidate inside (no trickle). Sessions
// live on the Qt thread that opened them. GStreamer's own log stays off.
class WebRtcMediaEngine : public MediaEngine {
public:
    // Throws StateError when GStreamer or one of its needed elements is missing.
    explicit WebRtcMediaEngine(WebRtcAudioDevices devices = systemAudioDevices());

    QCoro::Task<std::unique_ptr<MediaSession>> open(IceConfig config) override;

private:
    WebRtcAudioDevices m_devices;
};

}  // namespace tarvo
