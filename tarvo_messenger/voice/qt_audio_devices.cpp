/*
 * Records and plays through the default devices of Qt Multimedia. The recorder opens an audio
 * source and hands each block of bytes it reads to the caller's callback; the player feeds a WAV
 * held in a memory buffer to a media player and turns that player's signals into those of the
 * interface. The work is done during each call, which returns an already finished task, so a
 * failure to start is thrown by the call and not by the await.
 */
#include "tarvo_messenger/voice/qt_audio_devices.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QAudioSource>
#include <QBuffer>
#include <QCoroTask>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include "message_pipeline/errors.h"

namespace tarvo {

namespace {

QCoro::Task<void> done() {
    co_return;
}

template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

}  // namespace

QtAudioRecorder::QtAudioRecorder() = default;

QtAudioRecorder::~QtAudioRecorder() {
    if (m_source) m_source->stop();
}

QCoro::Task<bool> QtAudioRecorder::hasPermission() {
    return ready(true);
}

QCoro::Task<void> QtAudioRecorder::start(std::function<void(QByteArray)> onChunk, std::function<void()> onError) {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) throw Error("No audio input");
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // The bytes are passed on unconverted, so a device that can't deliver exactly this format is
    // refused.
    if (!device.isFormatSupported(format)) throw Error("Audio format not supported");
    m_source = std::make_unique<QAudioSource>(device, format);
    QIODevice* stream = m_source->start();
    if (!stream || m_source->error() != QAudio::NoError) throw Error("Audio input failed");
    QObject::connect(stream, &QIODevice::readyRead, stream, [stream, onChunk] { onChunk(stream->readAll()); });
    QAudioSource* source = m_source.get();
    QObject::connect(source, &QAudioSource::stateChanged, source, [source, onError](QAudio::State state) {
        // An ordinary stop() ends in StoppedState too; only a stop with an error is reported.
        if (state == QAudio::StoppedState && source->error() != QAudio::NoError) onError();
    });
    return done();
}

QCoro::Task<void> QtAudioRecorder::stop() {
    if (m_source) m_source->stop();
    return done();
}

QtAudioPlayer::QtAudioPlayer(QObject* parent)
    : AudioPlayer(parent),
      m_player(new QMediaPlayer(this)),
      m_output(new QAudioOutput(this)),
      m_buffer(new QBuffer(this)) {
    // Without an output set, a Qt 6 media player plays silently.
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::positionChanged, this, &AudioPlayer::positionChanged);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { Q_EMIT playingChanged(state == QMediaPlayer::PlayingState); });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) Q_EMIT ended();
    });
}

QtAudioPlayer::~QtAudioPlayer() = default;

QCoro::Task<void> QtAudioPlayer::play(QByteArray wav, qint64 fromMs) {
    if (QMediaDevices::defaultAudioOutput().isNull()) throw Error("No audio output");
    // Resuming the same note keeps the loaded source; only different bytes go through the reload.
    if (m_buffer->data() != wav) {
        // The player has to let go of the buffer before it is closed, and QBuffer takes no new
        // data while it is open.
        m_player->setSourceDevice(nullptr);
        m_buffer->close();
        m_buffer->setData(wav);
        m_buffer->open(QIODevice::ReadOnly);
        // The audio comes from the buffer; the URL is only a hint about the media type.
        m_player->setSourceDevice(m_buffer, QUrl(QStringLiteral("voice.wav")));
    }
    m_player->setPosition(fromMs);
    m_player->play();
    if (m_player->error() != QMediaPlayer::NoError) throw Error("Playback failed");
    return done();
}

QCoro::Task<void> QtAudioPlayer::pause() {
    m_player->pause();
    return done();
}

void QtAudioPlayer::seek(qint64 positionMs) {
    m_player->setPosition(positionMs);
}

}  // namespace tarvo
