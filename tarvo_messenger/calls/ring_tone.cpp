#include "tarvo_messenger/calls/ring_tone.h"

#include <QtEndian>
#include <cmath>
#include <numbers>

#include "message_pipeline/attachments/voice_note.h"

namespace tarvo::ring_tone {

std::vector<qint16> samples() {
    std::vector<qint16> result(kSampleCount, 0);
    for (int i = 0; i < kToneSamples; ++i) {
        // The order of the products matters for the last bit of some samples.
        const double phase = ((2.0 * i) * std::numbers::pi * 440.0) / kSampleRate;
        // The conversion truncates toward zero.
        result[static_cast<size_t>(i)] = static_cast<qint16>(std::sin(phase) * kAmplitude);
    }
    return result;
}

QByteArray wav() {
    const std::vector<qint16> values = samples();
    QByteArray pcm(static_cast<qsizetype>(values.size()) * 2, Qt::Uninitialized);
    for (size_t i = 0; i < values.size(); ++i) {
        qToLittleEndian<qint16>(values[i], pcm.data() + 2 * i);
    }
    return voiceWav(pcm);
}

}  // namespace tarvo::ring_tone
