/*
 * Keeps the play state of one note between a platform player and the widget that draws it.
 * toggle() loads the bytes if needed and then plays or pauses, while the player's signals update
 * position and playing flag; each change is announced with the whole state. The loading flag spans
 * the whole of toggle(), pausing included, and shuts out a second toggle() and seek() meanwhile.
 */
#include "tarvo_messenger/voice/voice_playback.h"

#include <QCoroTask>
#include <QPointer>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/voice/audio_devices.h"

namespace tarvo {

VoicePlayback::VoicePlayback(AudioPlayer& player, qint64 durationMs, Loader loader, QObject* parent)
    : QObject(parent), m_player(player), m_durationMs(durationMs), m_loader(std::move(loader)) {
    connect(&player, &AudioPlayer::positionChanged, this, [this](qint64 positionMs) {
        m_state.positionMs = positionMs;
        changed();
    });
    connect(&player, &AudioPlayer::playingChanged, this, [this](bool playing) {
        m_state.playing = playing;
        changed();
    });
    // The backend's own idea of the length may differ from the descriptor's by
    // a few milliseconds; the end is the note's duration, so the next press
    // starts over.
    connect(&player, &AudioPlayer::ended, this, [this] {
        m_state.positionMs = m_durationMs;
        m_state.playing = false;
        changed();
    });
}

QCoro::Task<void> VoicePlayback::toggle() {
    if (m_state.loading) co_return;
    QPointer<VoicePlayback> self(this);
    AudioPlayer& player = m_player;
    m_state.loading = true;
    m_state.error.reset();
    changed();
    try {
        if (m_state.playing) {
            QCoro::Task<void> pausing = player.pause();
            co_await std::move(pausing);
        } else {
            if (!m_bytes) {
                QCoro::Task<QByteArray> loading = m_loader();
                const QByteArray bytes = co_await std::move(loading);
                // The load may outlast this object, so nothing is stored before this test.
                if (!self) co_return;
                // Kept for later presses. A failed load never gets here, so the next press loads
                // again.
                m_bytes = bytes;
                m_state.loaded = true;
            }
            // At or past the end the note starts over.
            const qint64 from = m_state.positionMs < m_durationMs ? m_state.positionMs : 0;
            QCoro::Task<void> playing = player.play(*m_bytes, from);
            co_await std::move(playing);
        }
    } catch (const std::exception&) {
        if (!self) co_return;
        m_state.error = l10n::text("s321");
    }
    if (!self) co_return;
    m_state.loading = false;
    changed();
}

// Ignored until the audio is loaded and while toggle() runs. The position is clamped to the note:
// with a duration of 5000 ms, 7000 becomes 5000, and the next play then starts over.
void VoicePlayback::seek(qint64 positionMs) {
    if (!m_state.loaded || m_state.loading) return;
    m_state.positionMs = std::clamp<qint64>(positionMs, 0, m_durationMs);
    m_player.seek(m_state.positionMs);
    changed();
}

}  // namespace tarvo
