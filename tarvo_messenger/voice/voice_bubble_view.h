#pragma once

#include <QWidget>
#include <functional>
#include <nlohmann/json_fwd.hpp>

#include "tarvo_messenger/bubbles/bubble_context.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarvo {

class AudioPlayer;
class VoiceBubbleController;
class VoicePlayback;
class VoicePlayerView;
struct VoiceBubbleState;

// Makes the platform player of one voice note, owned by parent.
using AudioPlayerFactory = std::function<AudioPlayer*(QObject* parent)>;

// A voice message: "opening" while its descriptor is opened, the failure with
// the key button, or the player, which keeps its audio while the descriptor
// (id and digest) stays the same.
class VoiceBubbleView : public QWidget {
    Q_OBJECT

public:
    VoiceBubbleView(BubbleContext context, nlohmann::ordered_json message, AudioPlayerFactory players,
                    QWidget* parent = nullptr);
    ~VoiceBubbleView() override;

    VoiceBubbleController& controller() const { return *m_controller; }
    // The note's playback once the descriptor is open; null before.
    VoicePlayback* playback() const { return m_playback; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render(const VoiceBubbleState& state);
    void dropPlayer();

    BubbleContext m_context;
    AudioPlayerFactory m_players;
    VoiceBubbleController* m_controller = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_keys = nullptr;
    QString m_playerKey;
    AudioPlayer* m_player = nullptr;
    VoicePlayback* m_playback = nullptr;
    VoicePlayerView* m_playerView = nullptr;
};

}  // namespace tarvo
