#include <gtest/gtest.h>

#include <QtEndian>
#include <cstdlib>

#include "message_pipeline/attachments/voice_note.h"
#include "tarvo_messenger/calls/ring_tone.h"

namespace tarvo::test {
namespace {

TEST(RingTone, HalfASecondOf440HzThenSilence) {
    const std::vector<qint16> samples = ring_tone::samples();
    ASSERT_EQ(samples.size(), 32000u);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[8000], 0);
    // A quarter period of 440 Hz at 16 kHz is 9.09 samples: sample 9 is near the crest.
    EXPECT_EQ(samples[9], 2799);    // 2800 * sin(0.495 pi) = 2799.7, truncated
    EXPECT_EQ(samples[27], -2796);  // -2796.6: negative values truncate toward zero, not down
    int loudest = 0;
    for (const qint16 sample : samples) loudest = std::max(loudest, std::abs(int(sample)));
    EXPECT_LE(loudest, 2800);
    EXPECT_GT(loudest, 2790);
    for (size_t i = 8000; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0) << i;
}

TEST(RingTone, WavIsTwoSecondsOfTheSamples) {
    const QByteArray wav = ring_tone::wav();
    ASSERT_EQ(wav.size(), kWavHeaderBytes + 64000);
    EXPECT_EQ(voiceDuration(wav), 2000);
    const std::vector<qint16> samples = ring_tone::samples();
    for (size_t i : {size_t(1), size_t(27), size_t(7999)}) {
        EXPECT_EQ(qFromLittleEndian<qint16>(wav.constData() + kWavHeaderBytes + 2 * i), samples[i]) << i;
    }
}

}  // namespace
}  // namespace tarvo::test
