#include "tarvo_messenger/calls/qt_ring_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QBuffer>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include "message_pipeline/errors.h"

namespace tarvo {

QtRingPlayer::QtRingPlayer()
    : m_player(new QMediaPlayer(&m_owner)), m_output(new QAudioOutput(&m_owner)), m_buffer(new QBuffer(&m_owner)) {
    m_player->setAudioOutput(m_output);
}

QtRingPlayer::~QtRingPlayer() {
    m_player->stop();
}

void QtRingPlayer::play(QByteArray wav) {
    if (QMediaDevices::defaultAudioOutput().isNull()) throw Error("No audio output");
    m_player->stop();
    m_player->setSourceDevice(nullptr);
    m_buffer->close();
    m_buffer->setData(wav);
    m_buffer->open(QIODevice::ReadOnly);
    m_player->setSourceDevice(m_buffer, QUrl(QStringLiteral("ring.wav")));
    m_player->setLoops(QMediaPlayer::Infinite);
    m_player->play();
    if (m_player->error() != QMediaPlayer::NoError) throw Error("Playback failed");
}

void QtRingPlayer::stop() {
    m_player->stop();
}

}  // namespace tarvo
