/*
 * Holds the cryptographic primitives to published vectors: SHA-256, HMAC, PBKDF2, HKDF,
 * AES-256-GCM and P-256 key agreement. Small helpers turn hex text and byte strings into the
 * QByteArray and SecretBytes arguments that the functions take. Further tests pin which exception
 * type a misuse or an altered input raises. The asynchronous key derivation must match the known
 * result and leave the event loop running, and SecretBytes and wipe are checked for what remains
 * after a move, a clear or a wipe.
 */
#include "message_pipeline/crypto/crypto.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTimer>

#include "tests/support/async.h"

namespace tarvo::crypto {
namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}
// The bounds are int so that 0x100 can serve as an end: range(0xb0, 0x100) gives 80 bytes, the
// last of them 0xff.
QByteArray range(int from, int to) {  // bytes from..to-1
    QByteArray out;
    for (int b = from; b < to; ++b) out.append(static_cast<char>(b));
    return out;
}
// Passes the size explicitly, so values with zero bytes inside keep their full length.
SecretBytes secret(const QByteArray& bytes) {
    return SecretBytes(bytes.constData(), bytes.size());
}
QByteArray toHexBytes(const SecretBytes& bytes) {
    return bytes.toByteArray().toHex();
}

TEST(Sha256Test, KnownAnswers) {
    struct Case {
        QByteArray input;
        QByteArray digest;
    };
    // The third input has 56 bytes. With the padding byte and the 8-byte length it no longer fits
    // one 64-byte block, so the digest needs a second one.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256(c.input).toHex(), c.digest) << c.input.constData();
}

// Feeds 1000 chunks of 1000 bytes. As 1000 is not a multiple of the 64-byte block, a partial block
// must carry over between updates.
TEST(Sha256Test, IncrementalMatchesOneMillionA) {
    Sha256 digest;
    const QByteArray chunk(1000, 'a');
    for (int i = 0; i < 1000; ++i) digest.update(chunk);
    EXPECT_EQ(digest.finish().toHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Once finish has run, the object cannot be used again: both calls must throw instead of
    // returning a wrong digest.
    EXPECT_THROW(digest.update(chunk), StateError);
    EXPECT_THROW(digest.finish(), StateError);
}

TEST(HmacSha256Test, Rfc4231Vectors) {
    struct Case {
        QByteArray key;
        QByteArray data;
        QByteArray mac;
    };
    // 131 bytes exceed the 64-byte SHA-256 block, so HMAC first hashes this key to 32 bytes; the
    // shorter keys are padded with zeros instead.
    const QByteArray bigKey(131, '\xaa');
    const Case cases[] = {
        {QByteArray(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {range(1, 26), QByteArray(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {bigKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {bigKey,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) EXPECT_EQ(hmacSha256(secret(c.key), c.data).toHex(), c.mac) << c.mac.constData();
}

TEST(HmacSha256Test, ConstantTimeEquals) {
    struct Case {
        QByteArray a;
        QByteArray b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true}, {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false}, {"", "a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal) << c.a.constData();
}

struct Pbkdf2Case {
    QByteArray password;
    QByteArray salt;
    int iterations;
    // Expected key in hex. Half its length is also the key length that the tests request.
    QByteArray key;
};

// The fourth row requests 40 bytes, more than one 32-byte SHA-256 output, so a second block must
// be derived; the fifth keeps 16 bytes of one block. The fifth also needs explicit sizes, because
// a plain literal would end at its first zero byte. The asynchronous test picks the fourth row by
// index 3, so the order matters.
const Pbkdf2Case kPbkdf2Cases[] = {
    {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
    {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
    {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
    {QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, "89b69d0516f829893c696226650a8687"},
};

TEST(Pbkdf2Sha256Test, KnownAnswers) {
    for (const Pbkdf2Case& c : kPbkdf2Cases) {
        const SecretBytes key = pbkdf2Sha256(secret(c.password), c.salt, c.iterations, c.key.size() / 2);
        EXPECT_EQ(toHexBytes(key), c.key) << c.key.constData();
    }
}

TEST(Pbkdf2Sha256Test, AsyncFormGivesTheSameKeyAndCarriesFailures) {
    const Pbkdf2Case& c = kPbkdf2Cases[3];
    const SecretBytes key = test::await(pbkdf2Sha256Async(secret(c.password), c.salt, c.iterations, c.key.size() / 2));
    EXPECT_EQ(toHexBytes(key), c.key);
    // Zero iterations are an invalid argument. The error must come out of await with its type
    // intact, not get lost in the task.
    EXPECT_THROW(test::await(pbkdf2Sha256Async(secret("x"), "salt", 0, 32)), ArgumentError);
}

// Reads the counter inside the coroutine as soon as the derivation completes, so later ticks do
// not count. The pointer must stay valid until then, which holds because the caller awaits the
// task while its local is in scope.
QCoro::Task<int> ticksWhile(QCoro::Task<SecretBytes> work, const int* ticks) {
    const SecretBytes key = co_await work;
    co_return *ticks;
}

// 600000 iterations take long compared with the 1 ms timer interval, and a single tick is enough
// to pass, so the test does not depend on an exact count.
TEST(Pbkdf2Sha256Test, AsyncFormLeavesTheEventLoopRunning) {
    // Declared before the timer and so destroyed after it, which keeps the reference in the lambda
    // valid for the whole connection.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    // A derivation on the calling thread would finish before the first tick.
    EXPECT_GT(test::await(ticksWhile(pbkdf2Sha256Async(secret("password"), "salt", 600000, 32), &ticks)), 0);
}

TEST(HkdfSha256Test, Rfc5869Vectors) {
    struct Case {
        QByteArray inputKey;
        QByteArray salt;
        QByteArray info;
        QByteArray output;
    };
    // The outputs are 42, 82 and 42 bytes long. 82 bytes take three rounds of 32-byte HMAC output,
    // with the last one cut short. The third row covers empty salt and info.
    const Case cases[] = {
        {QByteArray(22, '\x0b'), range(0x00, 0x0d), range(0xf0, 0xfa),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
         "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {QByteArray(22, '\x0b'),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toHexBytes(hkdfSha256(secret(c.inputKey), c.salt, c.info, c.output.size() / 2)), c.output);
    }
}

// McGrew-Viega GCM test cases 13, 14 and 16 (AES-256).
struct GcmCase {
    QByteArray key;
    QByteArray nonce;
    QByteArray plaintext;
    QByteArray aad;
    QByteArray sealed;  // ciphertext || tag
};

// Without plaintext, the sealed value is the 16-byte tag alone. The third row has 60 bytes, so its
// last block is partial, and it is the one with additional data. AnyChangeFailsAuthentication
// takes it by index 2 and needs both parts to be present.
const GcmCase kGcmCases[] = {
    {hex("0000000000000000000000000000000000000000000000000000000000000000"),
     hex("000000000000000000000000"),
     {},
     {},
     hex("530f8afbc74536b9a963b4f1c4cb738b")},
    {hex("0000000000000000000000000000000000000000000000000000000000000000"),
     hex("000000000000000000000000"),
     QByteArray(16, '\0'),
     {},
     hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")},
    {hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"), hex("cafebabefacedbaddecaf888"),
     hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0d"
         "e657ba637b39"),
     hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
     hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba"
         "7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b")},
};

TEST(Aes256GcmTest, KnownAnswersSealAndOpen) {
    for (const GcmCase& c : kGcmCases) {
        EXPECT_EQ(aes256GcmSeal(secret(c.key), c.nonce, c.plaintext, c.aad).toHex(), c.sealed.toHex());
        EXPECT_EQ(aes256GcmOpen(secret(c.key), c.nonce, c.sealed, c.aad).toByteArray(), c.plaintext);
    }
}

TEST(Aes256GcmTest, AnyChangeFailsAuthentication) {
    const GcmCase& c = kGcmCases[2];
    auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = static_cast<char>(bytes.at(at) ^ 0x01);
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray key, nonce, sealed, aad;
    };
    // The sealed value has 60 + 16 = 76 bytes, so index 0 hits the ciphertext and index 75 the
    // tag. An input of 15 bytes cannot even hold a tag, yet it counts as failed authentication,
    // not as a bad argument.
    const Case cases[] = {
        {"ciphertext", c.key, c.nonce, flipped(c.sealed, 0), c.aad},
        {"tag", c.key, c.nonce, flipped(c.sealed, c.sealed.size() - 1), c.aad},
        {"aad", c.key, c.nonce, c.sealed, flipped(c.aad, 3)},
        {"no aad", c.key, c.nonce, c.sealed, {}},
        {"nonce", c.key, flipped(c.nonce, 11), c.sealed, c.aad},
        {"key", flipped(c.key, 31), c.nonce, c.sealed, c.aad},
        {"truncated", c.key, c.nonce, c.sealed.left(c.sealed.size() - 1), c.aad},
        {"shorter than a tag", c.key, c.nonce, c.sealed.left(15), c.aad},
    };
    for (const Case& t : cases) {
        EXPECT_THROW(aes256GcmOpen(secret(t.key), t.nonce, t.sealed, t.aad), AuthenticationError) << t.name;
    }
    // Wrong key or nonce lengths are the caller's error and get a different type. Sixteen bytes
    // would suit AES-128, but AES-256 needs 32.
    EXPECT_THROW(aes256GcmSeal(secret(c.key.left(16)), c.nonce, c.plaintext, c.aad), ArgumentError);
    EXPECT_THROW(aes256GcmOpen(secret(c.key), c.nonce.left(8), c.sealed, c.aad), ArgumentError);
}

// RFC 5903 section 8.1: ECDH on P-256.
const QByteArray kInitiatorD = hex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433");
// Uncompressed form: the prefix 04, then 32 bytes of X and 32 of Y, 65 in all.
// RefusesMalformedPublicKeys relies on this layout for its offsets.
const QByteArray kInitiatorPublic = hex(
    "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c37725811805271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f"
    "58389e0577b8990bb3");
const QByteArray kResponderD = hex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53");
const QByteArray kResponderPublic = hex(
    "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf6356fbf3ca366cc23e8157854c13c58d6aac23f046ada30f"
    "8353e74f33039872ab");
// The X coordinate of the shared point, with no hash applied to it.
const QByteArray kSharedSecret = hex("d683aa5c5e0206d4840bc4518a2b15ae456b0590391c4265bf54db0984513246");

TEST(P256Test, Rfc5903KnownAnswer) {
    const auto initiator = P256PrivateKey::fromScalar(secret(kInitiatorD));
    const auto responder = P256PrivateKey::fromScalar(secret(kResponderD));
    EXPECT_EQ(initiator.publicKey().toHex(), kInitiatorPublic.toHex());
    EXPECT_EQ(responder.publicKey().toHex(), kResponderPublic.toHex());
    EXPECT_EQ(initiator.scalar().toByteArray().toHex(), kInitiatorD.toHex());
    EXPECT_EQ(toHexBytes(initiator.deriveSharedSecret(P256PublicKey::fromRaw(kResponderPublic))),
              kSharedSecret.toHex());
    EXPECT_EQ(toHexBytes(responder.deriveSharedSecret(P256PublicKey::fromRaw(kInitiatorPublic))),
              kSharedSecret.toHex());
    EXPECT_EQ(P256PublicKey::fromRaw(kInitiatorPublic).raw(), kInitiatorPublic);
}

TEST(P256Test, GeneratedPairsAgreeAndSurviveScalarExport) {
    const auto a = P256PrivateKey::generate();
    const auto b = P256PrivateKey::generate();
    ASSERT_EQ(a.publicKey().size(), kP256PublicKeySize);
    EXPECT_NE(a.publicKey(), b.publicKey());
    const SecretBytes ab = a.deriveSharedSecret(P256PublicKey::fromRaw(b.publicKey()));
    const SecretBytes ba = b.deriveSharedSecret(P256PublicKey::fromRaw(a.publicKey()));
    EXPECT_EQ(ab.size(), kP256SharedSecretSize);
    EXPECT_TRUE(ab == ba);
    // A scalar whose top byte is zero must still export as 32 bytes; import restores the same pair.
    const auto restored = P256PrivateKey::fromScalar(a.scalar());
    // The public key follows from the scalar, so equal public keys show that export and import
    // preserved it.
    EXPECT_EQ(restored.publicKey(), a.publicKey());
}

TEST(P256Test, RefusesMalformedPublicKeys) {
    auto withByte = [](QByteArray bytes, qsizetype at, char value) {
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray point;
    };
    // Accepted input is 65 bytes with prefix 04 and names a point on the curve. Changing the last
    // byte of Y while X stays moves the point off the curve. The 33-byte compressed form carries a
    // valid X and is refused for its encoding alone. A single zero byte is the standard encoding
    // of the point at infinity, which cannot serve as a public key.
    const Case cases[] = {
        {"off the curve", withByte(kInitiatorPublic, 64, static_cast<char>(kInitiatorPublic.at(64) ^ 0x01))},
        {"compressed prefix, full length", withByte(kInitiatorPublic, 0, '\x02')},
        {"hybrid prefix", withByte(kInitiatorPublic, 0, '\x06')},
        {"unknown prefix", withByte(kInitiatorPublic, 0, '\x05')},
        {"compressed form", QByteArray(1, '\x02') + kInitiatorPublic.mid(1, 32)},
        {"64 bytes", kInitiatorPublic.left(64)},
        {"66 bytes", kInitiatorPublic + QByteArray(1, '\0')},
        {"point at infinity", QByteArray(1, '\0')},
        {"zero coordinates", QByteArray(1, '\x04') + QByteArray(64, '\0')},
        {"empty", {}},
    };
    for (const Case& c : cases) EXPECT_THROW(P256PublicKey::fromRaw(c.point), CryptoError) << c.name;
}

TEST(P256Test, RefusesScalarsOutsideTheGroup) {
    const QByteArray order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // A valid scalar has 32 bytes and lies between 1 and n - 1. The rows cover 0, n itself, a
    // value above n, and lengths of 31 and 33 bytes.
    const QByteArray cases[] = {QByteArray(32, '\0'), order, QByteArray(32, '\xff'), kInitiatorD.left(31),
                                kInitiatorD + QByteArray(1, '\x01')};
    for (const QByteArray& d : cases)
        EXPECT_THROW(P256PrivateKey::fromScalar(secret(d)), CryptoError) << d.toHex().constData();
    // The order ends in 0x51, so subtracting 1 from the last byte gives 0x50 without a borrow.
    QByteArray largest = order;
    largest[31] = static_cast<char>(largest.at(31) - 1);  // n - 1 is the largest valid scalar
    EXPECT_NO_THROW(P256PrivateKey::fromScalar(secret(largest)));
}

TEST(SecretBytesTest, MoveEqualityAndWipe) {
    SecretBytes a(QByteArray("key material"));
    // The moved-from object is read on purpose: a move must leave it empty, so that the secret has
    // one holder.
    SecretBytes b(std::move(a));
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(b.toByteArray(), "key material");
    EXPECT_TRUE(b == SecretBytes("key material", 12));
    EXPECT_FALSE(b == SecretBytes("key materiaL", 12));
    EXPECT_FALSE(b == SecretBytes("key", 3));
    b.clear();
    EXPECT_TRUE(b.isEmpty());

    QByteArray owned("secret");
    // As the sole holder, the buffer is cleared in place: its size stays 6 and each byte becomes
    // zero.
    wipe(owned);
    EXPECT_EQ(owned, QByteArray(6, '\0'));
    // A shared buffer is not ours: wiping must not detach and clear only a fresh copy,
    // nor clear the other holder's bytes.
    QByteArray first("secret");
    // Copying a QByteArray shares the buffer until one side writes, so both names refer to the
    // same six bytes when wipe is called.
    QByteArray second = first;
    wipe(second);
    EXPECT_EQ(first, "secret");
}

}  // namespace
}  // namespace tarvo::crypto
