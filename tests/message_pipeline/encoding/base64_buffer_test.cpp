/*
 * Checks Base64 encoding and decoding into buffers that the caller sizes beforehand. Qt's encoder
 * is the yardstick for encoding, and a table of texts fixes which forms the decoder takes.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include "message_pipeline/encoding/encoding.h"
#include "tests/support/error_text.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Returns the decoded bytes as hex, or the error text when anything throws, so one string
// comparison covers both outcomes. Sizing the buffer is inside the lambda too, so a refusal at
// that step is reported in the same way.
QString decoded(const QByteArray& text) {
    QString result;
    const QString error = test::errorOf([&] {
        QByteArray out(base64DecodedSize(text), '\0');
        decodeBase64To(text, out.data());
        result = QString::fromLatin1(out.toHex());
    });
    return error == u"ok"_s ? result : error;
}

TEST(Base64BufferTest, EncodesLikeQt) {
    QByteArray bytes;
    // Sizes 0 to 11 cover each remainder modulo 3, and so each padding length, several times. The
    // byte is appended after the checks, which keeps bytes.size() equal to size.
    for (int size = 0; size < 12; ++size) {
        QByteArray out(base64EncodedSize(bytes.size()), '\0');
        encodeBase64To(bytes, out.data());
        EXPECT_EQ(out, bytes.toBase64()) << size;
        EXPECT_EQ(decoded(out), QString::fromLatin1(bytes.toHex())) << size;
        bytes.append(char(0xf0 + size));
    }
}

TEST(Base64BufferTest, DecodesOnlyTheCanonicalForm) {
    const QString invalid = u"FormatError: Invalid Base64"_s;
    struct Case {
        QByteArray text;
        QString expected;
    };
    // In "AR==" the R is 17 (010001): its top two bits finish the single byte and the low four,
    // 0001, are unused but not zero. Q (010000) leaves them clear.
    const Case cases[] = {
        {"", u""_s},         {"AAEC", u"000102"_s},   {"+/8=", u"fbff"_s}, {"AQ==", u"01"_s},
        {"AQI=", u"0102"_s}, {"AQ", invalid},  // padding missing
        {"AQ=", invalid},                      // length not a multiple of 4
        {"AR==", invalid},                     // non-zero unused bits
        {"AQM=", u"0103"_s},                   // 'M' leaves its low two bits clear
        {"AQN=", invalid},   {"A===", invalid},       {"====", invalid},   {"AQ==AQ==", invalid},  // padding inside
        {"AQ-_", invalid},                                                                         // base64url alphabet
        {"AQ\nA", invalid},  {"AQ\xc3\xa9", invalid},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.expected) << c.text.toStdString();
}

}  // namespace
}  // namespace tarvo
