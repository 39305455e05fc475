#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroFwd>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/attachments/attachment_sealing.h"

namespace tarvo {

// A voice note's descriptor (the message content) and its upload record.
using PreparedVoice = PreparedAttachment;

// Voice audio is WAV with a fixed 44-byte header: 16-bit PCM, mono, 16000 Hz.
inline constexpr qsizetype kWavHeaderBytes = 44;
inline constexpr qsizetype kVoiceBytesPerSecond = 32000;
// 120 s of samples.
inline constexpr qsizetype kMaxVoicePcmBytes = 120 * kVoiceBytesPerSecond;

// The WAV form of recorded samples. Throws FormatError("Invalid PCM") for an
// empty or odd count or more than 120 s.
QByteArray voiceWav(QByteArrayView pcm);

// Milliseconds of a WAV in exactly our layout, the fraction dropped.
// Throws FormatError("Invalid WAV") for anything else, trailing bytes included.
qint64 voiceDuration(QByteArrayView wav);

// Makes the descriptor and upload record of a voice note, encrypted as a file
// is (with the voice label). Throws "Invalid WAV" or FormatError("Recording too short").
QCoro::Task<PreparedVoice> prepareVoice(QByteArray wav, QString chatId, bool encrypt, QString recipientId,
                                        QString senderId, QString serverIdentity);

// Checks a received descriptor text. Throws FormatError("Invalid voice descriptor")
// or, for a key or nonce of the wrong length, FormatError("Invalid voice key").
nlohmann::ordered_json parseVoice(const QString& descriptorText, bool expectEncrypted, const QString& expectedId);

// Checks downloaded audio against a parsed descriptor, decrypts it when sealed
// and checks its duration. Throws FormatError("Voice digest mismatch"),
// crypto::AuthenticationError, "Invalid WAV" or FormatError("Voice duration mismatch").
QCoro::Task<QByteArray> openVoice(QByteArray downloaded, nlohmann::ordered_json descriptor, QString chatId,
                                  QString recipientId, QString senderId, QString serverIdentity);

}  // namespace tarvo
