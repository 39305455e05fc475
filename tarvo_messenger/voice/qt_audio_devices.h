#pragma once

#include <memory>

#include "tarvo_messenger/voice/audio_devices.h"

class QAudioOutput;
class QAudioSource;
class QBuffer;
class QMediaPlayer;

namespace tarvo {

// The default microphone through Qt Multimedia: 16-bit PCM, mono, 16 kHz,
// pushed into memory. Without an input device start() fails.
class QtAudioRecorder : public AudioRecorder {
public:
    QtAudioRecorder();
    ~QtAudioRecorder() override;

    // Qt 6.4 has no permission API; the desktop grants the microphone.
    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(std::function<void(QByteArray)> onChunk, std::function<void()> onError) override;
    QCoro::Task<void> stop() override;

private:
    std::unique_ptr<QAudioSource> m_source;
};

// The default speaker through Qt Multimedia. Without an output device play() fails.
class QtAudioPlayer : public AudioPlayer {
    Q_OBJECT

public:
    explicit QtAudioPlayer(QObject* parent = nullptr);
    ~QtAudioPlayer() override;

    QCoro::Task<void> play(QByteArray wav, qint64 fromMs) override;
    QCoro::Task<void> pause() override;
    void seek(qint64 positionMs) override;

private:
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    QBuffer* m_buffer = nullptr;
};

}  // namespace tarvo
