/*
 * Pins the text form of keys and random values: strict lower-case hex of an exact byte count,
 * fingerprints of public keys, and public key validation. Most inputs are a known public key with
 * one property damaged. The exception type shows which layer refused: FormatError for bad text,
 * CryptoError for well-formed text that is no valid curve point.
 */
#include "message_pipeline/dh/dh_key_text.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/errors.h"
#include "tests/message_pipeline/dh/dh_test_keys.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(DhKeyTextTest, HexBothWays) {
    EXPECT_EQ(hexBytes(QByteArray()), QString());
    EXPECT_EQ(hexBytes(QByteArray::fromHex("000fa0ff")), u"000fa0ff"_s);
    struct Case {
        QString text;
        qsizetype n;
        bool accepted;
    };
    // The number counts bytes, not characters, so "0fa0" with 2 fits, while "0fa" and "0fa00" miss
    // the required four digits. Upper case is refused, so each byte string has a single accepted
    // spelling.
    const Case cases[] = {
        {u""_s, 0, true},     {u"00"_s, 0, false},    {u"0fa0"_s, 2, true}, {u"0FA0"_s, 2, false},
        {u"0fa"_s, 2, false}, {u"0fa00"_s, 2, false}, {u"0g"_s, 1, false},  {u" 0"_s, 1, false},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(hexBytes(parseHex(c.text, c.n)), c.text);
            continue;
        }
        try {
            parseHex(c.text, c.n);
            ADD_FAILURE() << c.text.toStdString() << " accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), u"Invalid encoding"_s);
        }
    }
    EXPECT_EQ(randomBytes(16).size(), 16);
    // Two equal 16-byte draws would happen by chance once in 2^128, so a failure here means a
    // repeating source.
    EXPECT_NE(randomBytes(16), randomBytes(16));
}

TEST(DhKeyTextTest, FingerprintIsTheDigestOfTheRawKey) {
    EXPECT_EQ(publicFingerprint(test::kAlicePublic),
              QString::fromLatin1(crypto::sha256(QByteArray::fromHex(test::kAlicePublic.toLatin1())).toHex()));
    EXPECT_EQ(publicFingerprint(test::kAlicePublic).size(), 64);
    // A full key is 130 digits, 65 bytes; 128 digits are still valid hex but one byte short.
    EXPECT_THROW(publicFingerprint(test::kAlicePublic.left(128)), FormatError);
}

TEST(DhKeyTextTest, ValidationRefusesMalformedKeys) {
    EXPECT_NO_THROW(test::await(validateDhPublicKey(test::kBobPublic)));
    QString offCurve = test::kBobPublic;
    // Index 129 is the last digit of the y coordinate. The text stays well-formed, but the point
    // no longer satisfies the curve equation.
    offCurve[129] = offCurve.at(129) == u'0' ? u'1' : u'0';
    QString compressedPrefix = test::kBobPublic;
    // Turns the leading 04 into 02, the marker of a compressed point, while the length remains
    // that of an uncompressed one.
    compressedPrefix[1] = u'2';
    EXPECT_THROW(test::await(validateDhPublicKey(offCurve)), crypto::CryptoError);
    EXPECT_THROW(test::await(validateDhPublicKey(compressedPrefix)), crypto::CryptoError);
    EXPECT_THROW(test::await(validateDhPublicKey(test::kBobPublic.toUpper())), FormatError);
    EXPECT_THROW(test::await(validateDhPublicKey(test::kBobPublic.left(128))), FormatError);
}

}  // namespace
}  // namespace tarvo
