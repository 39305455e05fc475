#pragma once

#include <QCoroFwd>
#include <functional>

#include "tarvo_messenger/calls/media_engine.h"
#include "tarvo_messenger/media/media_plugin.h"

namespace tarvo {

// The system's default microphone and speaker.
WebRtcAudioDevices systemAudioDevices();

// Starts GStreamer on a worker and checks the elements a call needs; once per
// process, later calls complete at once. The first call can take seconds (the
// plug-in registry is rebuilt after an install or an update), so the program
// starts it early in the background. Throws StateError when GStreamer or one
// of its needed elements is missing. Coroutine.
QCoro::Task<void> prepareWebRtcMedia();

// Call media on GStreamer's webrtcbin: Opus over DTLS-SRTP, the microphone
// through webrtcdsp (echo cancellation, noise suppression, gain control),
// descriptions with every gathered candidate inside (no trickle). Sessions
// live on the Qt thread that opened them. GStreamer's own log stays off.
class WebRtcMediaEngine : public MediaEngine {
public:
    // Touches no GStreamer: the first open starts it (prepareWebRtcMedia).
    explicit WebRtcMediaEngine(WebRtcAudioDevices devices = systemAudioDevices());

    // Throws StateError when GStreamer or one of its needed elements is missing.

    QCoro::Task<std::unique_ptr<MediaSession>> open(IceConfig config) override;

private:
    WebRtcAudioDevices m_devices;
};

}  // namespace tarvo
