#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QObject>
#include <functional>
#include <optional>

#include "message_pipeline/errors.h"

namespace tarvo {

class AudioPlayer;

// What the voice player draws.
struct VoicePlaybackState {
    bool loaded = false;
    bool loading = false;
    bool playing = false;
    qint64 positionMs = 0;
    std::optional<LocalizedText> error;

    bool operator==(const VoicePlaybackState&) const = default;
};

// Loads a voice note on the first press of play (at most once per
// successful load), then plays, pauses and seeks it. A note played to its
// end starts over at the next press.
class VoicePlayback : public QObject {
    Q_OBJECT

public:
    using Loader = std::function<QCoro::Task<QByteArray>()>;

    VoicePlayback(AudioPlayer& player, qint64 durationMs, Loader loader, QObject* parent = nullptr);

    const VoicePlaybackState& state() const { return m_state; }
    qint64 durationMs() const { return m_durationMs; }

    // Plays or pauses. Coroutine: may resume after the playback is gone.
    QCoro::Task<void> toggle();
    void seek(qint64 positionMs);

Q_SIGNALS:
    void stateChanged(const VoicePlaybackState& state);

private:
    void changed() { Q_EMIT stateChanged(m_state); }

    AudioPlayer& m_player;
    qint64 m_durationMs;
    Loader m_loader;
    std::optional<QByteArray> m_bytes;
    VoicePlaybackState m_state;
};

}  // namespace tarvo
