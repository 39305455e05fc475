#pragma once

#include <QObject>

#include "tarvo_messenger/media/media_plugin.h"

namespace tarvo {

// The media plug-in's root: the call media on GStreamer's webrtcbin and the
// voice and ring players and the microphone on Qt Multimedia, handed to the
// program through the plain interfaces of media_plugin.h. Built only into the
// plug-in library, never into the program.
class QtGStreamerMediaPlugin : public QObject, public MediaPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TARVO_MEDIA_PLUGIN_IID)
    Q_INTERFACES(tarvo::MediaPlugin)

public:
    QCoro::Task<void> prepare() override;
    QCoro::Task<std::unique_ptr<CallMedia>> openCall(IceConfig config, WebRtcAudioDevices devices) override;
    std::unique_ptr<RingPlayer> newRingPlayer() override;
    std::unique_ptr<AudioRecorder> newAudioRecorder() override;
    std::unique_ptr<AudioPlayback> newAudioPlayback() override;
};

}  // namespace tarvo
