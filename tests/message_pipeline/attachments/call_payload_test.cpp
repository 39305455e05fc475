/*
 * Writes call descriptions with call_payload::draft and reads them back with call_payload::read,
 * checking the exact bytes, the content type and the message id. The table starts from one
 * acceptable audio description and changes it, or supplies raw bytes, to show what read refuses.
 * Except for the two accepted rows, each must give the same "Invalid SDP" error.
 */
#include "message_pipeline/attachments/call_payload.h"

#include <gtest/gtest.h>

#include "tests/support/error_text.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::errorOf;

// Has one audio section and a sha-256 fingerprint, the two parts whose absence is tested below.
const QString kAudio = u"v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=fingerprint:sha-256 AB:CD\r\n"_s;

// An acceptable description padded to exactly length UTF-16 units.
QString sdpOfLength(qsizetype length) {
    // The filler follows the final line break, so it changes neither the audio line nor the
    // fingerprint. The length must be at least that of kAudio.
    return kAudio + QString(length - kAudio.size(), u'x');
}

QByteArray payload(const QString& type, const QString& sdp) {
    return call_payload::draft(type, sdp).bytes();
}

TEST(CallPayloadTest, DraftIsCompactTypeThenSdp) {
    // The text contains line breaks and quotes, so the expected bytes also show how they are
    // escaped.
    const MessageDraft draft = call_payload::draft(u"offer"_s, u"v=0\r\n\"q\""_s);
    EXPECT_EQ(draft.bytes(), QByteArray(R"({"type":"offer","sdp":"v=0\r\n\"q\""})"));
    EXPECT_EQ(draft.contentType(), u"application/vnd.tarvo.call+json"_s);
    EXPECT_EQ(call_payload::clientMessageId(u"0123456789abcdef0123456789abcdef"_s, u"answer"_s),
              u"0123456789abcdef0123456789abcdef:answer"_s);
}

TEST(CallPayloadTest, ReadChecksTypeAndDescription) {
    const QString invalid = u"FormatError: Invalid SDP"_s;
    struct Case {
        const char* what;
        QByteArray opened;
        QString expected;
    };
    // The 48000 and 48001 rows pin the length limit from both sides. The video and data channel
    // rows keep the valid audio part, so only the added section can cause the refusal. In the last
    // row, the byte 0xff can never occur in valid UTF-8.
    const Case cases[] = {
        {"offer", payload(u"offer"_s, kAudio), u"ok"_s},
        {"48000 characters", payload(u"offer"_s, sdpOfLength(48000)), u"ok"_s},
        {"48001 characters", payload(u"offer"_s, sdpOfLength(48001)), invalid},
        {"answer read as offer", payload(u"answer"_s, kAudio), invalid},
        {"audio and video", payload(u"offer"_s, kAudio + u"m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"_s), invalid},
        {"data channel", payload(u"offer"_s, kAudio + u"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"_s),
         invalid},
        {"no audio", payload(u"offer"_s, u"v=0\r\na=fingerprint:sha-256 AB\r\n"_s), invalid},
        {"no fingerprint", payload(u"offer"_s, u"v=0\r\nm=audio 9 RTP/AVP 0\r\n"_s), invalid},
        {"sha-1 fingerprint", payload(u"offer"_s, u"v=0\r\nm=audio 9 RTP/AVP 0\r\na=fingerprint:sha-1 AB\r\n"_s),
         invalid},
        {"sdp not text", R"({"type":"offer","sdp":5})", invalid},
        {"no type", R"({"sdp":"m=audio a=fingerprint:sha-256 "})", invalid},
        {"array", "[]", invalid},
        {"not JSON", "offer", invalid},
        {"invalid UTF-8", "{\"type\":\"offer\",\"sdp\":\"\xff\"}", invalid},
    };
    for (const Case& c : cases) {
        // The expected type is "offer" throughout, so a well-formed answer is refused as well.
        EXPECT_EQ(errorOf([&] { call_payload::read(c.opened, u"offer"_s); }), c.expected) << c.what;
    }
    // The table only shows that reading succeeds; this checks that the description comes back
    // unchanged, line breaks included.
    EXPECT_EQ(call_payload::read(payload(u"offer"_s, kAudio), u"offer"_s), kAudio);
}

}  // namespace
}  // namespace tarvo
