/*
 * Writes and checks the one WAV layout used for voice notes and turns such audio into an
 * attachment and back. voiceWav produces the 44-byte header that voiceDuration later requires
 * field by field, so a change to one needs the same change in the other. prepareVoice puts the
 * computed duration into the descriptor; parseVoice limits its range, and openVoice computes it
 * again from the opened audio and compares.
 */
#include "message_pipeline/attachments/voice_note.h"

#include <QCoroTask>
#include <QtEndian>
#include <cstring>
#include <nlohmann/json.hpp>

#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/seal_labels.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = attachment_keys;

namespace {

constexpr quint16 kPcmFormat = 1;
constexpr quint16 kChannels = 1;
constexpr quint32 kSampleRate = 16000;
// One mono sample of 16 bits takes 2 bytes; 16000 samples a second times 2 gives the 32000 of
// kVoiceBytesPerSecond. These values have to change together.
constexpr quint16 kBlockAlign = 2;
constexpr quint16 kBitsPerSample = 16;
constexpr quint32 kFormatChunkBytes = 16;
constexpr qint64 kMaxDurationMs = 120000;
constexpr char kInvalidWav[] = "Invalid WAV";

// The fields are stored as little-endian bytes whatever the host's order; the Qt calls accept
// unaligned addresses.
void put32(char* at, quint32 value) {
    qToLittleEndian(value, at);
}
void put16(char* at, quint16 value) {
    qToLittleEndian(value, at);
}
quint32 read32(QByteArrayView wav, qsizetype at) {
    return qFromLittleEndian<quint32>(wav.data() + at);
}
quint16 read16(QByteArrayView wav, qsizetype at) {
    return qFromLittleEndian<quint16>(wav.data() + at);
}

}  // namespace

QByteArray voiceWav(QByteArrayView pcm) {
    const qsizetype n = pcm.size();
    // Half a sample cannot be stored, hence the even count; the upper limit also keeps n + 36 far
    // inside 32 bits.
    if (n < 1 || n > kMaxVoicePcmBytes || n % 2 != 0) throw FormatError("Invalid PCM");
    QByteArray wav(kWavHeaderBytes + n, Qt::Uninitialized);
    char* out = wav.data();
    std::memcpy(out, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes, the tag and this field itself: 44 - 8 = 36
    // header bytes plus the samples.
    put32(out + 4, static_cast<quint32>(n + 36));
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, kFormatChunkBytes);
    put16(out + 20, kPcmFormat);
    put16(out + 22, kChannels);
    put32(out + 24, kSampleRate);
    put32(out + 28, static_cast<quint32>(kVoiceBytesPerSecond));
    put16(out + 32, kBlockAlign);
    put16(out + 34, kBitsPerSample);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, static_cast<quint32>(n));
    std::memcpy(out + kWavHeaderBytes, pcm.data(), static_cast<std::size_t>(n));
    return wav;
}

qint64 voiceDuration(QByteArrayView wav) {
    const qsizetype size = wav.size();
    if (size < kWavHeaderBytes + 2 || size > kWavHeaderBytes + kMaxVoicePcmBytes || size % 2 != 0) {
        throw FormatError(kInvalidWav);
    }
    const auto total = static_cast<quint64>(size);
    // The size test above guarantees that the header is there to read. The ull sums are 64-bit, so
    // a stored length near the 32-bit limit cannot wrap round to match total.
    const bool valid = wav.first(4) == QByteArrayView("RIFF") && wav.sliced(8, 8) == QByteArrayView("WAVEfmt ") &&
                       wav.sliced(36, 4) == QByteArrayView("data") && read32(wav, 4) + 8ull == total &&
                       read32(wav, 16) == kFormatChunkBytes && read16(wav, 20) == kPcmFormat &&
                       read16(wav, 22) == kChannels && read32(wav, 24) == kSampleRate &&
                       read32(wav, 28) == kVoiceBytesPerSecond && read16(wav, 32) == kBlockAlign &&
                       read16(wav, 34) == kBitsPerSample && read32(wav, 40) + 44ull == total;
    if (!valid) throw FormatError(kInvalidWav);
    // A WAV of 48044 bytes has 48000 bytes of samples, and 48000 * 1000 / 32000 gives 1500 ms.
    return (size - kWavHeaderBytes) * 1000 / kVoiceBytesPerSecond;
}

QCoro::Task<PreparedVoice> prepareVoice(QByteArray wav, QString chatId, bool encrypt, QString recipientId,
                                        QString senderId, QString serverIdentity) {
    const qint64 duration = voiceDuration(wav);
    // A millisecond takes 32 bytes, so 30 bytes of samples round down to 0, which parseVoice would
    // refuse.
    if (duration < 1) throw FormatError("Recording too short");
    ordered_json descriptor = ordered_json::object();
    descriptor[keys::kVersion] = 1;
    descriptor[keys::kId] = toStd(attachment::newId());
    descriptor[keys::kMime] = keys::kVoiceMime;
    descriptor[keys::kDurationMs] = duration;
    descriptor[keys::kEncrypted] = encrypt;
    co_return attachment::finish(std::move(descriptor), wav, encrypt, seal_labels::kVoice,
                                 {serverIdentity, chatId, senderId, recipientId}, nullptr);
}

ordered_json parseVoice(const QString& descriptorText, bool expectEncrypted, const QString& expectedId) {
    constexpr char kInvalid[] = "Invalid voice descriptor";
    // One size range for both: the largest WAV plus a tag.
    ordered_json descriptor = attachment::parseDescriptor(
        descriptorText, expectEncrypted, expectedId, keys::kVoiceMime, kWavHeaderBytes + 2,
        kWavHeaderBytes + kMaxVoicePcmBytes + crypto::kAesGcmTagSize, kInvalid, "Invalid voice key");
    if (!attachment::isIntegerIn(optionalValue(descriptor, keys::kDurationMs), 1, kMaxDurationMs)) {
        throw FormatError(kInvalid);
    }
    return descriptor;
}

QCoro::Task<QByteArray> openVoice(QByteArray downloaded, ordered_json descriptor, QString chatId, QString recipientId,
                                  QString senderId, QString serverIdentity) {
    QByteArray wav = attachment::open(std::move(downloaded), descriptor, seal_labels::kVoice,
                                      {serverIdentity, chatId, senderId, recipientId}, "Voice digest mismatch");
    // The duration in the descriptor is the sender's claim, and the digest covers only the audio,
    // so the two are compared here.
    if (voiceDuration(wav) != requireInt(descriptor, keys::kDurationMs)) {
        throw FormatError("Voice duration mismatch");
    }
    co_return wav;
}

}  // namespace tarvo
