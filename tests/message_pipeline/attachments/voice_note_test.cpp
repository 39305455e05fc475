/*
 * Checks the fixed 44-byte WAV header of voice notes and the path built on it: PCM becomes a WAV,
 * prepareVoice makes a descriptor and an upload record from it, parseVoice reads the descriptor
 * back and openVoice returns the WAV. Size and duration are tied together by 16000 mono 16-bit
 * samples per second, or 32 bytes per millisecond. Faults are made by changing parts of a valid
 * WAV or descriptor.
 */
#include "message_pipeline/attachments/voice_note.h"

#include <gtest/gtest.h>

#include <QtEndian>
#include <nlohmann/json.hpp>
#include <optional>

#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/json.h"
#include "tests/support/async.h"
#include "tests/support/error_text.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::errorOf;

const QString kChat = u"0123456789abcdef0123456789abcdef"_s;
const QString kServer = u"tarvo.example:443"_s;

PreparedVoice prepare(const QByteArray& wav, bool encrypt) {
    return await(prepareVoice(wav, kChat, encrypt, u"bob"_s, u"alice"_s, kServer));
}

// Gives what a receiver would download: the WAV itself, or its ciphertext followed by the tag.
QByteArray uploadedBytes(const PreparedVoice& prepared) {
    return QByteArray::fromBase64(QByteArray::fromStdString(prepared.upload().at("data").get<std::string>()));
}

QString idOf(const ordered_json& descriptor) {
    return fromStd(descriptor.at("id").get<std::string>());
}

TEST(VoiceNoteTest, WavHeaderLayout) {
    // Two samples, 4 bytes. Header numbers are little-endian, so 28000000 reads as 0x28, or 40,
    // and 803e0000 as 0x3e80, or 16000.
    const QByteArray wav = voiceWav(QByteArray::fromHex("0100ff7f"));
    EXPECT_EQ(wav.toHex(),
              "52494646"          // "RIFF"
              "28000000"          // 4 + 36
              "57415645666d7420"  // "WAVEfmt "
              "10000000"
              "0100"
              "0100"  // chunk size 16, PCM, mono
              "803e0000"
              "007d0000"  // 16000 Hz, 32000 bytes per second
              "0200"
              "1000"  // block alignment 2, 16 bits
              "64617461"
              "04000000"  // "data", 4
              "0100ff7f");
}

// Duration is PCM bytes divided by 32, rounded down: 30 bytes give 0 ms, 32 give 1 and 48000 give
// 1500. Less than a millisecond still makes a valid WAV and is refused only by prepareVoice. An
// odd count would split a 16-bit sample, and 3840000 bytes, or 120000 ms, is the upper limit.
TEST(VoiceNoteTest, PcmSizesAndDurations) {
    struct Case {
        qsizetype pcmBytes;
        QString wavError;
        qint64 durationMs;
        QString prepareError;
    };
    const QString invalidPcm = u"FormatError: Invalid PCM"_s;
    const Case cases[] = {
        {0, invalidPcm, 0, {}},
        {3, invalidPcm, 0, {}},
        {2, u"ok"_s, 0, u"FormatError: Recording too short"_s},
        {30, u"ok"_s, 0, u"FormatError: Recording too short"_s},
        {32, u"ok"_s, 1, u"ok"_s},
        {48000, u"ok"_s, 1500, u"ok"_s},
        {3840000, u"ok"_s, 120000, u"ok"_s},
        {3840002, invalidPcm, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pcmBytes);
        QByteArray wav;
        EXPECT_EQ(errorOf([&] { wav = voiceWav(QByteArray(c.pcmBytes, '\x11')); }), c.wavError);
        if (c.wavError != u"ok"_s) continue;
        EXPECT_EQ(wav.size(), c.pcmBytes + 44);
        EXPECT_EQ(voiceDuration(wav), c.durationMs);
        std::optional<PreparedVoice> prepared;
        EXPECT_EQ(errorOf([&] { prepared.emplace(prepare(wav, false)); }), c.prepareError);
        if (prepared) {
            EXPECT_EQ(prepared->descriptor().at("duration_ms").get<qint64>(), c.durationMs);
        }
    }
}

TEST(VoiceNoteTest, WavOutsideTheLayoutIsRefused) {
    const QByteArray good = voiceWav(QByteArray(64, '\0'));
    const auto patched32 = [&](qsizetype at, quint32 value) {
        QByteArray wav = good;
        // qToLittleEndian writes as many bytes as its argument type holds, so the quint32
        // parameter is what makes this replace four bytes.
        qToLittleEndian(value, wav.data() + at);
        return wav;
    };
    const auto patched16 = [&](qsizetype at, quint16 value) {
        QByteArray wav = good;
        // Replaces two bytes; a wider type would also overwrite the header field that follows.
        qToLittleEndian(value, wav.data() + at);
        return wav;
    };
    struct Case {
        const char* what;
        QByteArray wav;
    };
    // Offsets count from the start of the WAV: 4 RIFF size, 16 format chunk size, 20 format code,
    // 22 channels, 24 sample rate, 28 byte rate, 32 block alignment, 34 bits per sample, 40 data
    // size. One inconsistent field is enough for a refusal: a data size of 62 does not match the
    // 64 bytes that follow.
    const Case cases[] = {
        {"8000 Hz", patched32(24, 8000)},
        {"stereo", patched16(22, 2)},
        {"8 bits", patched16(34, 8)},
        {"float format", patched16(20, 3)},
        {"byte rate", patched32(28, 16000)},
        {"block alignment", patched16(32, 4)},
        {"format chunk size", patched32(16, 18)},
        {"RIFF size", patched32(4, 64 + 36 + 2)},
        {"data size", patched32(40, 62)},
        {"trailing bytes", good + QByteArray(2, '\0')},
        {"trailing bytes with sizes patched",
         [&] {
             QByteArray wav = good + QByteArray(2, '\0');
             qToLittleEndian(quint32(64 + 36), wav.data() + 4);
             return wav;
         }()},
        {"odd count", good + QByteArray(1, '\0')},
        {"header only", good.first(44)},
        {"RIFX", QByteArray(good).replace(0, 4, "RIFX")},
        {"no fmt", QByteArray(good).replace(12, 4, "fmt_")},
        {"LIST chunk", QByteArray(good).replace(36, 4, "LIST")},
    };
    // Shows that the unchanged WAV is valid, 64 / 32 = 2 ms, so a refusal below comes from the
    // change in its row.
    EXPECT_EQ(voiceDuration(good), 2);
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { voiceDuration(c.wav); }), u"FormatError: Invalid WAV"_s) << c.what;
    }
    // Preparation applies the same layout check, also when the bytes are to be encrypted.
    EXPECT_EQ(errorOf([&] { prepare(patched32(24, 8000), true); }), u"FormatError: Invalid WAV"_s);
}

TEST(VoiceNoteTest, DescriptorUploadAndRoundTrip) {
    const QByteArray wav = voiceWav(QByteArray(3200, '\x05'));
    for (const bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        const PreparedVoice prepared = prepare(wav, encrypt);
        const ordered_json& descriptor = prepared.descriptor();
        std::vector<std::string> keys;
        for (const auto& item : descriptor.items()) keys.push_back(item.key());
        // duration_ms takes the place that name has in a file descriptor; key and nonce appear
        // only when encrypted.
        const std::vector<std::string> expected =
            encrypt ? std::vector<std::string>{"version", "id",    "mime", "duration_ms", "encrypted",
                                               "key",     "nonce", "size", "sha256"}
                    : std::vector<std::string>{"version", "id", "mime", "duration_ms", "encrypted", "size", "sha256"};
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(descriptor.at("mime"), "audio/wav");
        EXPECT_EQ(descriptor.at("duration_ms"), 100);
        std::vector<std::string> uploadKeys;
        for (const auto& item : prepared.upload().items()) uploadKeys.push_back(item.key());
        // Unlike the file record, this one has no kind member.
        EXPECT_EQ(uploadKeys, (std::vector<std::string>{"id", "chat_id", "size", "sha256", "data"}));

        const QByteArray uploaded = uploadedBytes(prepared);
        // 3200 PCM bytes, or 100 ms, plus the header make 3244 bytes; the tag raises that to 3260.
        EXPECT_EQ(uploaded.size(), wav.size() + (encrypt ? 16 : 0));
        const ordered_json parsed = parseVoice(jsonText(descriptor), encrypt, idOf(descriptor));
        EXPECT_EQ(await(openVoice(uploaded, parsed, kChat, u"bob"_s, u"alice"_s, kServer)), wav);
        // Participants and label are bound through the authentication tag, which a plain upload
        // does not carry.
        if (encrypt) {
            EXPECT_THROW(await(openVoice(uploaded, parsed, kChat, u"alice"_s, u"bob"_s, kServer)),
                         crypto::AuthenticationError);
            // The voice label keeps a voice upload from opening as a file.
            EXPECT_THROW(await(openFileAttachment(uploaded, parsed, kChat, u"bob"_s, u"alice"_s, kServer)),
                         crypto::AuthenticationError);
        }
    }
}

TEST(VoiceNoteTest, OpeningChecksDigestAndDuration) {
    const QByteArray wav = voiceWav(QByteArray(3200, '\x05'));
    const PreparedVoice prepared = prepare(wav, false);
    const QByteArray uploaded = uploadedBytes(prepared);
    const auto open = [&](const QByteArray& bytes, const ordered_json& descriptor) {
        return errorOf([&] { await(openVoice(bytes, descriptor, kChat, u"bob"_s, u"alice"_s, kServer)); });
    };
    ordered_json longer = prepared.descriptor();
    // One millisecond more than the samples last is already refused. Size and digest still match,
    // so the duration check is reached.
    longer["duration_ms"] = 101;
    EXPECT_EQ(open(uploaded, longer), u"FormatError: Voice duration mismatch"_s);
    QByteArray flipped = uploaded;
    // Byte 50 lies past the 44-byte header, in the samples. Layout, length and duration stay
    // valid, so only the digest reveals the change.
    flipped[50] = char(flipped[50] ^ 1);
    EXPECT_EQ(open(flipped, prepared.descriptor()), u"FormatError: Voice digest mismatch"_s);

    // Matching size and digest do not make bytes outside the layout a voice note.
    const QByteArray odd = wav.first(wav.size() - 2) + "\x01";
    // The changed tail leaves 3199 PCM bytes, an odd count. Size and digest are recomputed to
    // match, so it is the layout check that refuses the bytes.
    ordered_json forOdd = prepared.descriptor();
    forOdd["size"] = odd.size();
    forOdd["sha256"] = crypto::sha256(odd).toHex().toStdString();
    EXPECT_EQ(open(odd, forOdd), u"FormatError: Invalid WAV"_s);
}

TEST(VoiceNoteTest, ParseVoiceChecks) {
    const QString id = u"00112233445566778899aabbccddeeff"_s;
    // 76 bytes are the header plus 32 bytes of PCM, which last 1 ms.
    const ordered_json plain = ordered_json::parse(
        R"({"version":1,"id":"00112233445566778899aabbccddeeff","mime":"audio/wav","duration_ms":1,"encrypted":false,)"
        R"("size":76,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");
    const auto with = [](ordered_json d, const char* key, ordered_json value) {
        d[key] = std::move(value);
        return d;
    };
    // key and nonce end up after sha256 here, unlike in prepared descriptors; the accepted
    // encrypted row shows that the order does not matter.
    ordered_json encrypted = with(plain, "encrypted", true);
    encrypted["key"] = std::string(43, 'A') + "=";
    encrypted["nonce"] = std::string(16, 'A');
    const QString invalid = u"FormatError: Invalid voice descriptor"_s;
    struct Case {
        const char* what;
        ordered_json descriptor;
        bool encrypted;
        QString expected;
    };
    // Sizes run from 46, the header plus one sample, to 3840060, which is 3840000 + 44 + 16 for
    // the tag; plain descriptors share that upper limit. Size and duration are not compared with
    // each other here: 46 bytes with 1 ms is accepted, and openVoice checks the duration against
    // the real samples. A null key counts as a key fault, not a descriptor fault.
    const Case cases[] = {
        {"plain", plain, false, u"ok"_s},
        {"encrypted", encrypted, true, u"ok"_s},
        {"plain where encrypted expected", plain, true, invalid},
        {"file mime", with(plain, "mime", "application/octet-stream"), false, invalid},
        {"duration 0", with(plain, "duration_ms", 0), false, invalid},
        {"duration 120000", with(plain, "duration_ms", 120000), false, u"ok"_s},
        {"duration 120001", with(plain, "duration_ms", 120001), false, invalid},
        {"duration text", with(plain, "duration_ms", "1"), false, invalid},
        {"size 45", with(plain, "size", 45), false, invalid},
        {"size 46", with(plain, "size", 46), false, u"ok"_s},
        {"plain size 3840060", with(plain, "size", 3840060), false, u"ok"_s},
        {"size 3840061", with(encrypted, "size", 3840061), true, invalid},
        {"nonce of 11 bytes", with(encrypted, "nonce", "AAAAAAAAAAAAAA=="), true, u"FormatError: Invalid voice key"_s},
        {"key null", with(encrypted, "key", nullptr), true, u"FormatError: Invalid voice key"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { parseVoice(jsonText(c.descriptor), c.encrypted, id); }), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace tarvo
