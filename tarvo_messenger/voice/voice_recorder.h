#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <optional>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/composer/composer_platform.h"

class QTimer;

namespace tarvo {

class AudioRecorder;

// What the recorder dialog draws.
struct VoiceRecorderState {
    bool recording = false;
    bool busy = false;
    qint64 elapsedMs = 0;
    QByteArray wav;  // the finished note, empty when none
    std::optional<LocalizedText> error;

    bool operator==(const VoiceRecorderState&) const = default;
};

// Records one voice note into memory (at most 120 s), turns it into WAV and
// hands it to the sender. Knows nothing of chats; shows the sender's failure.
class VoiceRecorder : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kMinPcmBytes = 3200;  // 0.1 s

    VoiceRecorder(AudioRecorder& recorder, VoiceSender send,
                  std::chrono::milliseconds limit = std::chrono::seconds(120), QObject* parent = nullptr);
    ~VoiceRecorder() override;

    const VoiceRecorderState& state() const { return m_state; }

    // The record button: stops while recording, else starts anew.
    void toggle();
    // Coroutines; each may resume after the recorder is gone.
    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    // Sends the note; completes with true when it was queued (the dialog closes).
    QCoro::Task<bool> send();
    // Focus moving to another window is no reason to stop: only a suspended
    // or hidden application stops the recording.
    void applicationStateChanged(Qt::ApplicationState state);
    // The dialog closed: a recording under way is discarded.
    void close();

Q_SIGNALS:
    void stateChanged(const VoiceRecorderState& state);

private:
    void chunk(const QByteArray& bytes);
    void streamFailed();
    void changed();

    AudioRecorder& m_recorder;
    VoiceSender m_send;
    VoiceRecorderState m_state;
    QByteArray m_buffer;
    QTimer* m_limitTimer = nullptr;
    bool m_streaming = false;
    bool m_closed = false;
};

}  // namespace tarvo
