#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace tarvo {

class VoicePlayback;
struct VoicePlaybackState;

// The play/pause button, the label with the duration, the slider once the
// audio is loaded and the error line of one voice note.
class VoicePlayerView : public QWidget {
    Q_OBJECT

public:
    // isLocal: a fresh recording rather than a download (changes texts only).
    VoicePlayerView(VoicePlayback& playback, bool isLocal, QWidget* parent = nullptr);

private:
    void render(const VoicePlaybackState& state);

    VoicePlayback& m_playback;
    bool m_isLocal;
    QToolButton* m_toggle = nullptr;
    QLabel* m_label = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_error = nullptr;
};

}  // namespace tarvo
