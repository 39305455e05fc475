/*
 * Records a voice note into memory, turns it into a WAV and sends it. toggle() moves between
 * start() and stop(); chunks fill the buffer while recording, and a full buffer, the time limit, a
 * stream error or the application leaving the screen all end in the same stop(). The busy flag
 * covers the awaits and blocks toggle() and send(). After close() no more state is published by
 * steps still running, and a microphone left open is stopped.
 */
#include "tarvo_messenger/voice/voice_recorder.h"

#include <QCoroTask>
#include <QTimer>

#include "message_pipeline/async/launch.h"
#include "message_pipeline/attachments/voice_note.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/voice/audio_devices.h"

namespace tarvo {

VoiceRecorder::VoiceRecorder(AudioRecorder& recorder, VoiceSender send, std::chrono::milliseconds limit,
                             QObject* parent)
    : QObject(parent), m_recorder(recorder), m_send(std::move(send)) {
    m_limitTimer = new QTimer(this);
    m_limitTimer->setSingleShot(true);
    m_limitTimer->setInterval(limit);
    connect(m_limitTimer, &QTimer::timeout, this, [this] { launch(this, stop(), {}); });
}

VoiceRecorder::~VoiceRecorder() {
    close();
}

// Elapsed time is taken from the buffered audio, not from a clock: at 32000 bytes a second (16
// kHz, 16-bit, mono), 48000 bytes make 1500 ms.
void VoiceRecorder::changed() {
    m_state.elapsedMs = m_buffer.size() * 1000 / kVoiceBytesPerSecond;
    Q_EMIT stateChanged(m_state);
}

void VoiceRecorder::toggle() {
    if (m_state.busy) return;
    launch(this, m_state.recording ? stop() : start(), {});
}

QCoro::Task<void> VoiceRecorder::start() {
    QPointer<VoiceRecorder> self(this);
    AudioRecorder& recorder = m_recorder;
    m_state.busy = true;
    m_state.error.reset();
    m_state.wav.clear();
    m_buffer.clear();
    changed();
    try {
        QCoro::Task<bool> asking = recorder.hasPermission();
        const bool permitted = co_await std::move(asking);
        // Caught below, where the text of a StateError is shown as it is; other failures get a
        // general message.
        if (!permitted) throw StateError(l10n::text("s307"));
        if (!self || m_closed) co_return;
        QCoro::Task<void> starting = recorder.start(
            [self](QByteArray bytes) {
                if (self) self->chunk(bytes);
            },
            [self] {
                if (self) self->streamFailed();
            });
        co_await std::move(starting);
        // close() ran while the device was opening and saw m_streaming still false, so the
        // microphone has to be stopped here.
        if (!self || m_closed) {
            QCoro::Task<void> stopping = recorder.stop();
            co_await std::move(stopping);
            co_return;
        }
        m_streaming = true;
        m_state.recording = true;
        m_state.busy = false;
        changed();
        // Started last, so the time spent on the permission and on opening the device doesn't
        // count towards the limit.
        m_limitTimer->start();
    } catch (const StateError& error) {
        if (!self || m_closed) co_return;
        m_state.busy = m_state.recording = false;
        m_state.error = error.key().isEmpty() ? LocalizedText{error.message(), {}} : error.localizedText();
        changed();
    } catch (const std::exception&) {
        if (!self || m_closed) co_return;
        m_state.busy = m_state.recording = false;
        m_state.error = l10n::text("s309");
        changed();
    }
}

void VoiceRecorder::chunk(const QByteArray& bytes) {
    if (!m_state.recording || m_closed) return;
    // The last chunk is cut to the room left, so the buffer never passes the maximum; reaching it
    // ends the recording.
    const qsizetype room = kMaxVoicePcmBytes - m_buffer.size();
    if (room > 0) m_buffer.append(bytes.first(std::min(room, bytes.size())));
    changed();
    if (m_buffer.size() >= kMaxVoicePcmBytes) launch(this, stop(), {});
}

void VoiceRecorder::streamFailed() {
    // Set before stop(), which then discards the audio recorded so far and keeps this error.
    m_state.error = l10n::text("s308");
    launch(this, stop(), {});
}

QCoro::Task<void> VoiceRecorder::stop() {
    // Only the first of the stop triggers acts: the flag drops synchronously.
    if (!m_state.recording || m_closed) co_return;
    QPointer<VoiceRecorder> self(this);
    m_state.recording = false;
    m_state.busy = true;
    m_limitTimer->stop();
    changed();
    try {
        // Cleared before the await, so that a close() in the meantime doesn't stop the recorder a
        // second time.
        m_streaming = false;
        QCoro::Task<void> stopping = m_recorder.stop();
        co_await std::move(stopping);
        if (!self) co_return;
        const QByteArray pcm = std::exchange(m_buffer, {});
        // Clears the lowest bit to drop half a 16-bit sample: 6401 bytes become 6400.
        const qsizetype even = pcm.size() & ~qsizetype(1);
        if (even >= kMinPcmBytes && !m_state.error) {
            m_state.wav = voiceWav(QByteArrayView(pcm).first(even));
        } else if (!m_state.error) {
            m_state.error = l10n::text("s310");
        }
    } catch (const std::exception&) {
        if (!self) co_return;
        m_state.error = l10n::text("s311");
    }
    if (m_closed) co_return;
    m_state.busy = false;
    changed();
}

QCoro::Task<bool> VoiceRecorder::send() {
    if (m_state.busy || m_state.recording || m_state.wav.isEmpty()) co_return false;
    QPointer<VoiceRecorder> self(this);
    m_state.busy = true;
    changed();
    try {
        QCoro::Task<void> sending = m_send(m_state.wav);
        co_await std::move(sending);
        // Success leaves busy set and publishes nothing, so this recorder accepts no further
        // toggle() or send().
        co_return true;
    } catch (const DhError& error) {
        if (self && !m_closed) m_state.error = error.localizedText();
    } catch (const std::exception&) {
        if (self && !m_closed) m_state.error = l10n::text("s318");
    }
    if (!self || m_closed) co_return false;
    m_state.busy = false;
    changed();
    // After a failure the WAV is still in the state, so send() can be called again.
    co_return false;
}

void VoiceRecorder::applicationStateChanged(Qt::ApplicationState state) {
    // Merely losing focus (ApplicationInactive) lets the recording go on.
    if (state != Qt::ApplicationSuspended && state != Qt::ApplicationHidden) return;
    if (m_state.recording) launch(this, stop(), {});
}

// Runs once, also when the destructor calls it after an explicit close. An unfinished recording is
// not turned into a WAV.
void VoiceRecorder::close() {
    if (m_closed) return;
    m_closed = true;
    m_state.recording = false;
    m_limitTimer->stop();
    if (m_streaming) {
        m_streaming = false;
        // Launched without an owner, since this object may be in its destructor; a failure to stop
        // has nobody left to tell.
        launch(nullptr, m_recorder.stop(), [](std::exception_ptr) {});
    }
}

}  // namespace tarvo
