#pragma once

#include <QCoroFwd>
#include <QDialog>
#include <memory>

#include "tarvo_messenger/composer/composer_platform.h"
#include "tarvo_messenger/voice/audio_devices.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarvo {

class VoicePlayback;
class VoicePlayerView;
class VoiceRecorder;
struct VoiceRecorderState;

// The modal dialog in which a voice note is recorded, played back and sent.
// Nothing records until the record button is pressed; a tap outside does not
// close it, nor does Escape while it is busy.
class VoiceRecorderDialog : public QDialog {
    Q_OBJECT

public:
    VoiceRecorderDialog(AudioRecorder& recorder, AudioPlayer& player, VoiceSender send, QWidget* parent = nullptr);
    ~VoiceRecorderDialog() override;

    VoiceRecorder& recorder() const { return *m_recorder; }

protected:
    void reject() override;

private:
    void render(const VoiceRecorderState& state);

    AudioPlayer& m_player;
    VoiceRecorder* m_recorder = nullptr;
    QLabel* m_elapsed = nullptr;
    QLabel* m_error = nullptr;
    QVBoxLayout* m_playerSlot = nullptr;
    VoicePlayback* m_playback = nullptr;
    VoicePlayerView* m_playerView = nullptr;
    QByteArray m_shownWav;
    QPushButton* m_record = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_send = nullptr;
};

// Shows the recorder; completes when it has closed. Coroutine: may resume
// after parent is gone.
QCoro::Task<void> showVoiceRecorder(QWidget* parent, VoiceSender send, VoiceDevices devices = {});

}  // namespace tarvo
