/*
 * Implements the audio interfaces without a device: starting to record or to play throws, while
 * every other call succeeds and does nothing.
 */
#include "tarvo_messenger/voice/missing_audio_devices.h"

#include <QCoroTask>

#include "message_pipeline/errors.h"

namespace tarvo {

QCoro::Task<bool> MissingAudioRecorder::hasPermission() {
    co_return true;
}

// Not a coroutine, so the error leaves the call itself, before there is a task to await.
QCoro::Task<void> MissingAudioRecorder::start(std::function<void(QByteArray)>, std::function<void()>) {
    throw Error("No audio input");
}

QCoro::Task<void> MissingAudioRecorder::stop() {
    co_return;
}

QCoro::Task<void> MissingAudioPlayer::play(QByteArray, qint64) {
    throw Error("No audio output");
}

QCoro::Task<void> MissingAudioPlayer::pause() {
    co_return;
}

void MissingAudioPlayer::seek(qint64) {}

}  // namespace tarvo
