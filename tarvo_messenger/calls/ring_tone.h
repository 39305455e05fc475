#pragma once

#include <QByteArray>
#include <vector>

// The incoming-call tone, made in memory for each ring (no sound file):
// two seconds at 16 kHz, a half second of 440 Hz then silence, played in a
// loop so it repeats every two seconds.
namespace tarvo::ring_tone {

inline constexpr int kSampleRate = 16000;
inline constexpr int kSampleCount = 32000;
inline constexpr int kToneSamples = 8000;
inline constexpr int kAmplitude = 2800;

// The 32,000 samples.
std::vector<qint16> samples();
// The samples as a WAV file (voiceWav's layout: 16-bit PCM, mono, 16 kHz).
QByteArray wav();

}  // namespace tarvo::ring_tone
