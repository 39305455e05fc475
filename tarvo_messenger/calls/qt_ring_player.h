#pragma once

#include <QObject>

#include "tarvo_messenger/calls/media_engine.h"

class QAudioOutput;
class QBuffer;
class QMediaPlayer;

namespace tarvo {

// The ring tone on the default speaker through Qt Multimedia, looping.
class QtRingPlayer : public RingPlayer {
public:
    QtRingPlayer();
    ~QtRingPlayer() override;

    // Throws when there is no output device or the player refuses the bytes.
    void play(QByteArray wav) override;
    void stop() override;

private:
    // Parent of the player, its output and the buffer, so they die together.
    QObject m_owner;
    QMediaPlayer* m_player;
    QAudioOutput* m_output;
    QBuffer* m_buffer;
};

}  // namespace tarvo
