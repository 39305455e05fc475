#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QObject>
#include <functional>
#include <memory>

namespace tarvo {

// A microphone streaming 16-bit PCM, mono, 16 kHz. Chunks and stream errors
// arrive on the Qt thread, after start() and until stop().
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;

    virtual QCoro::Task<bool> hasPermission() = 0;
    // Throws when no input device can be opened.
    virtual QCoro::Task<void> start(std::function<void(QByteArray)> onChunk, std::function<void()> onError) = 0;
    virtual QCoro::Task<void> stop() = 0;
};

// Plays WAV bytes. Emits the position, whether it plays and the end of the
// note, on the Qt thread.
class AudioPlayer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Throws when no output device can play.
    virtual QCoro::Task<void> play(QByteArray wav, qint64 fromMs) = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual void seek(qint64 positionMs) = 0;

Q_SIGNALS:
    void positionChanged(qint64 positionMs);
    void playingChanged(bool playing);
    // Played to the end (not paused).
    void ended();
};

// Where a voice recording's microphone and speaker come from; an empty
// factory gives a device that fails to start.
struct VoiceDevices {
    std::function<std::unique_ptr<AudioRecorder>()> microphone;
    // The speaker is owned by parent.
    std::function<AudioPlayer*(QObject* parent)> speaker;
};

}  // namespace tarvo
