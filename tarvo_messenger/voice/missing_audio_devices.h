#pragma once

#include "tarvo_messenger/voice/audio_devices.h"

namespace tarvo {

// Stand-ins where no audio device can be had (no media library, or none given
// to a screen): every start fails, as on a machine without a sound card.

// start() throws Error("No audio input").
class MissingAudioRecorder : public AudioRecorder {
public:
    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(std::function<void(QByteArray)> onChunk, std::function<void()> onError) override;
    QCoro::Task<void> stop() override;
};

// play() throws Error("No audio output").
class MissingAudioPlayer : public AudioPlayer {
    Q_OBJECT

public:
    using AudioPlayer::AudioPlayer;

    QCoro::Task<void> play(QByteArray wav, qint64 fromMs) override;
    QCoro::Task<void> pause() override;
    void seek(qint64 positionMs) override;
};

}  // namespace tarvo
