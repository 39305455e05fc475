/*
 * Exercises sealing and opening of messages between two fixed identities, then the same transform
 * inside a message pipeline. A seal carries its nonce and tag in its bytes, and both public keys
 * and the salt in its metadata; the message context must be supplied again on opening. The tests
 * compare output with fixed vectors, then change one input at a time to see which check refuses
 * it. Key derivation limits are tested directly on the identity.
 */
#include "message_pipeline/dh/dh_transform.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <functional>

#include "message_pipeline/pipeline/message_pipeline.h"
#include "tests/message_pipeline/dh/dh_test_keys.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::alice;
using test::bob;
using test::kAlicePublic;
using test::kBobPublic;

const QString kChat = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kPlainText = QStringLiteral("text/plain; charset=utf-8");

// Sealed by the reference implementation (vectors/dh_vectors.py).
struct SealVector {
    const char* name;
    bool aliceSends;
    QString chatId;
    QString clientMessageId;
    QString contentType;
    QByteArray salt;
    QByteArray nonce;
    QByteArray plaintext;
    QByteArray sealed;
};

// The sealed bytes are the 12-byte nonce, the ciphertext and a 16-byte tag: "Hello, Bob!" has 11
// bytes and gives 39. The second vector has no chat id and puts non-ASCII characters in both
// content type and text, so it also pins their UTF-8 encoding: 14 bytes of text give 42.
const SealVector kVectors[] = {
    {"version 2, Alice to Bob", true, kChat, QStringLiteral("0123456789abcdef0123456789abcdef"), kPlainText,
     test::byteRange(0x00, 0x20), test::byteRange(0xa0, 0xac), "Hello, Bob!",
     QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab85d0fc9964a094c173f359dce28c87b1883462398557f7ad57d784")},
    {"version 1, Bob to Alice", false, QString(), QStringLiteral("00112233445566778899aabbccddeeff"),
     QStringLiteral("text/plain; name=\"grüße\""), test::byteRange(0x40, 0x60), test::byteRange(0xc0, 0xcc),
     QStringLiteral("Grüße, Alice").toUtf8(),
     QByteArray::fromHex("c0c1c2c3c4c5c6c7c8c9cacb7d1bd5a20b1ada0e2f562ac821104179973d92086fcec52cf4f8ac21295d")},
};

// Sender and recipient follow the direction of the message, not the side that opens it, so both
// ends use the same context for one vector.
MessageContext contextOf(const SealVector& v) {
    return v.aliceSends ? MessageContext{v.chatId, u"alice"_s, u"bob"_s, v.clientMessageId}
                        : MessageContext{v.chatId, u"bob"_s, u"alice"_s, v.clientMessageId};
}

// The transform of one end of the conversation.
DhTransform aliceSide(const QString& chatId, RandomSource random = {}) {
    return DhTransform(chatId, alice(), u"alice"_s, u"bob"_s, kBobPublic, std::move(random));
}
DhTransform bobSide(const QString& chatId, RandomSource random = {}) {
    return DhTransform(chatId, bob(), u"bob"_s, u"alice"_s, kAlicePublic, std::move(random));
}

TEST(DhTransformTest, SealsByteForByteAsTheReference) {
    for (const SealVector& v : kVectors) {
        // The salt must be requested before the nonce: their lengths, 32 and 12, differ, so the
        // reverse order would make FixedRandom throw.
        test::FixedRandom random{{v.salt, v.nonce}};
        DhTransform sender = v.aliceSends ? aliceSide(v.chatId, random.source()) : bobSide(v.chatId, random.source());
        EXPECT_EQ(sender.id(), u"vex-dh-p256"_s);
        // The version follows from the chat id alone: an empty one selects version 1, any other
        // version 2.
        EXPECT_EQ(sender.version(), v.chatId.isEmpty() ? 1 : 2) << v.name;
        const TransformOutput out = test::await(sender.encodeFor(v.plaintext, contextOf(v), v.contentType));
        EXPECT_EQ(out.bytes().toHex(), v.sealed.toHex()) << v.name;
        // The whole map is compared, so an additional entry would fail too. The nonce is absent
        // because it already leads the sealed bytes.
        const TextMap expected{{u"sender_key"_s, sender.identity().publicKey()},
                               {u"recipient_key"_s, sender.peerKey()},
                               {u"salt"_s, QString::fromLatin1(v.salt.toHex())}};
        EXPECT_EQ(out.metadata(), expected) << v.name;
    }
}

// Rebuilds the metadata a sender would have attached. The keys are ordered by message direction,
// so the map is the same whichever end opens it.
TextMap metadataOf(const SealVector& v) {
    return TextMap{{u"sender_key"_s, v.aliceSends ? kAlicePublic : kBobPublic},
                   {u"recipient_key"_s, v.aliceSends ? kBobPublic : kAlicePublic},
                   {u"salt"_s, QString::fromLatin1(v.salt.toHex())}};
}

TEST(DhTransformTest, ReferenceSealsOpenOnBothEnds) {
    for (const SealVector& v : kVectors) {
        // Incoming at the recipient, outgoing (own history) at the sender.
        DhTransform recipient = v.aliceSends ? bobSide(v.chatId) : aliceSide(v.chatId);
        // The sender can reopen its own message because the key agreement is symmetric: its
        // private key with the peer's public key gives the same secret as the reverse combination.
        DhTransform sender = v.aliceSends ? aliceSide(v.chatId) : bobSide(v.chatId);
        EXPECT_EQ(test::await(recipient.decodeFor(v.sealed, metadataOf(v), contextOf(v), v.contentType)), v.plaintext)
            << v.name;
        EXPECT_EQ(test::await(sender.decodeFor(v.sealed, metadataOf(v), contextOf(v), v.contentType)), v.plaintext)
            << v.name;
    }
}

TEST(DhTransformTest, EmptyMessageIsTwentyEightBytes) {
    DhTransform sender = aliceSide(kChat);
    const MessageContext context{kChat, u"alice"_s, u"bob"_s, u"0123456789abcdef0123456789abcdef"_s};
    const TransformOutput out = test::await(sender.encodeFor(QByteArray(), context, kPlainText));
    // With no plaintext, only the 12-byte nonce and the 16-byte tag remain.
    ASSERT_EQ(out.bytes().size(), 28);
    EXPECT_EQ(test::await(bobSide(kChat).decodeFor(out.bytes(), out.metadata(), context, kPlainText)), QByteArray());
    try {
        // One byte less cannot hold both nonce and tag, so this is refused as a format error and
        // never reported as a failed authentication.
        test::await(bobSide(kChat).decodeFor(out.bytes().left(27), out.metadata(), context, kPlainText));
        FAIL() << "27 bytes opened";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), u"Invalid ciphertext"_s);
    }
}

enum class Failure { Format, State, Authentication };

// Everything decodeFor takes, gathered in one changeable value so that a case can alter a single
// part and leave the rest valid.
struct OpenInput {
    QByteArray sealed;
    TextMap metadata;
    MessageContext context;
    QString contentType;
};

TEST(DhTransformTest, OpeningRefusesWhatDoesNotFit) {
    const SealVector& v = kVectors[0];  // Alice to Bob, opened by Bob
    const QString otherSalt = QString::fromLatin1(test::byteRange(0x01, 0x21).toHex());
    // The entries are copied into a TextMap owned by the returned closure. Capturing the
    // initializer list itself would leave it pointing at an array that is gone when the case runs.
    auto withMetadata = [&](std::initializer_list<TextMap::Entry> entries) {
        return [metadata = TextMap(entries)](OpenInput& in) { in.metadata = metadata; };
    };
    const QString salt = metadataOf(v).value(u"salt"_s);
    struct Case {
        const char* name;
        std::function<void(OpenInput&)> change;
        Failure failure;
        QString message;
    };
    // Where an entry is meant to be missing, a wrongly named one takes its place ("recipient",
    // "pepper"). The count stays at three, so the case gets past the entry count and reaches the
    // check of that entry. The authentication cases are all well-formed, so only the tag can
    // reveal them: another salt derives another key, and byte 14 lies in the ciphertext, just past
    // the 12 nonce bytes.
    const Case cases[] = {
        {"other chat id", [](OpenInput& in) { in.context.chatId = u"00000000000000000000000000000000"_s; },
         Failure::Format, u"Invalid ciphertext"_s},
        {"27 bytes", [](OpenInput& in) { in.sealed.truncate(27); }, Failure::Format, u"Invalid ciphertext"_s},
        {"fourth metadata entry", [](OpenInput& in) { in.metadata.insert(u"extra"_s, u"x"_s); }, Failure::Format,
         u"Invalid ciphertext"_s},
        {"two metadata entries", withMetadata({{u"sender_key"_s, kAlicePublic}, {u"recipient_key"_s, kBobPublic}}),
         Failure::Format, u"Invalid ciphertext"_s},
        {"third party", [](OpenInput& in) { in.context.senderId = u"carol"_s; }, Failure::State,
         u"Wrong participants"_s},
        {"sender and recipient the same", [](OpenInput& in) { in.context.senderId = u"bob"_s; }, Failure::State,
         u"Wrong participants"_s},
        {"sender key is not the peer's",
         withMetadata({{u"sender_key"_s, kBobPublic}, {u"recipient_key"_s, kBobPublic}, {u"salt"_s, salt}}),
         Failure::State, u"Unverified key"_s},
        {"recipient key missing",
         withMetadata({{u"sender_key"_s, kAlicePublic}, {u"recipient"_s, kBobPublic}, {u"salt"_s, salt}}),
         Failure::State, u"Unverified key"_s},
        {"upper-case salt",
         [](OpenInput& in) { in.metadata.insert(u"salt"_s, in.metadata.value(u"salt"_s).toUpper()); }, Failure::Format,
         u"Invalid encoding"_s},
        {"salt missing",
         withMetadata({{u"sender_key"_s, kAlicePublic}, {u"recipient_key"_s, kBobPublic}, {u"pepper"_s, salt}}),
         Failure::Format, u"Invalid encoding"_s},
        {"other valid salt",
         [&](OpenInput& in) { in.metadata.insert(u"salt"_s, otherSalt); },
         Failure::Authentication,
         {}},
        {"other client message id",
         [](OpenInput& in) { in.context.clientMessageId = u"0123456789abcdef0123456789abcdee"_s; },
         Failure::Authentication,
         {}},
        {"other content type",
         [](OpenInput& in) { in.contentType = u"text/markdown; charset=utf-8"_s; },
         Failure::Authentication,
         {}},
        {"changed body",
         [](OpenInput& in) { in.sealed[14] = static_cast<char>(in.sealed.at(14) ^ 0x20); },
         Failure::Authentication,
         {}},
        {"changed nonce",
         [](OpenInput& in) { in.sealed[0] = static_cast<char>(in.sealed.at(0) ^ 0x01); },
         Failure::Authentication,
         {}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so changes do not add up and every refusal has a single cause.
        OpenInput in{v.sealed, metadataOf(v), contextOf(v), v.contentType};
        c.change(in);
        DhTransform recipient = bobSide(v.chatId);
        try {
            test::await(recipient.decodeFor(in.sealed, in.metadata, in.context, in.contentType));
            ADD_FAILURE() << c.name << ": opened";
        } catch (const crypto::AuthenticationError&) {
            // Authentication failures are checked by type only; their cases leave the message
            // empty. The two handlers below compare the text as well, because several different
            // checks share one exception type.
            EXPECT_EQ(c.failure, Failure::Authentication) << c.name;
        } catch (const FormatError& e) {
            EXPECT_EQ(c.failure, Failure::Format) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        } catch (const StateError& e) {
            EXPECT_EQ(c.failure, Failure::State) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
    }
}

TEST(DhTransformTest, SealingRefusesOtherParticipantsBeforeDrawingRandomBytes) {
    const MessageContext good{kChat, u"alice"_s, u"bob"_s, u"0123456789abcdef0123456789abcdef"_s};
    // A missing chat id, the reversed direction and a stranger as recipient. The reversed
    // direction is refused only for sealing: decodeFor accepts it, since a participant opens both
    // incoming messages and its own.
    const MessageContext cases[] = {
        {QString(), good.senderId, good.recipientId, good.clientMessageId},
        {kChat, u"bob"_s, u"alice"_s, good.clientMessageId},
        {kChat, good.senderId, u"carol"_s, good.clientMessageId},
    };
    for (const MessageContext& context : cases) {
        // The chunks have the right sizes, so a seal that went ahead would get its bytes and be
        // noticed in the count, not stopped by the random source.
        test::FixedRandom random{{test::byteRange(0, 32), test::byteRange(0, 12)}};
        DhTransform sender = aliceSide(kChat, random.source());
        try {
            test::await(sender.encodeFor("x", context, kPlainText));
            ADD_FAILURE() << "sealed for " << context.recipientId.toStdString();
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), u"Wrong participants"_s);
        }
        // Zero calls proves that the participants are checked before the salt is drawn.
        EXPECT_EQ(*random.calls, 0);
    }
}

TEST(DhTransformTest, ContextFreeDecodeIsRefused) {
    DhTransform transform = aliceSide(kChat);
    try {
        // The bytes are a valid seal, so the refusal comes from the missing context and not from
        // the input.
        test::await(transform.decode(kVectors[0].sealed));
        FAIL() << "decoded";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"Message context required"_s);
    }
}

TEST(DhTransformTest, DeriveChecksSaltAndContext) {
    const DhIdentity identity = alice();
    const QByteArray salt = test::byteRange(0, 32);
    struct Case {
        const char* name;
        QByteArray salt;
        QString context;
        bool accepted;
    };
    // The salt must be exactly 32 bytes, and the context between 1 and 1024 bytes once encoded.
    // The limit counts UTF-8 bytes, not characters: 512 two-byte characters just fit, and one more
    // ASCII letter makes 1025.
    const Case cases[] = {
        {"31-byte salt", salt.left(31), u"c"_s, false},
        {"33-byte salt", salt + "x", u"c"_s, false},
        {"empty context", salt, QString(), false},
        {"1024 bytes", salt, QString(512, QChar(0xe9)), true},  // two UTF-8 bytes each
        {"1025 bytes", salt, QString(512, QChar(0xe9)) + u"x"_s, false},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(test::await(identity.derive(kBobPublic, c.salt, c.context)).size(), 32) << c.name;
            continue;
        }
        try {
            test::await(identity.derive(kBobPublic, c.salt, c.context));
            ADD_FAILURE() << c.name << ": derived";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), u"Invalid KDF context"_s) << c.name;
        }
    }
    // Derivation applies the same two levels of key checks as validation: spelling first, then
    // whether the point is on the curve.
    EXPECT_THROW(test::await(identity.derive(kBobPublic.toUpper(), salt, u"c"_s)), FormatError);
    QString offCurve = kBobPublic;
    offCurve[129] = offCurve.at(129) == u'0' ? u'1' : u'0';
    EXPECT_THROW(test::await(identity.derive(offCurve, salt, u"c"_s)), crypto::CryptoError);
}

TEST(DhTransformTest, PipelineCarriesTheSealBetweenFreshKeys) {
    // New keys on each run show that the result does not depend on the fixed vectors. Each
    // transform below gets its own full identity and only the public key of the other.
    const DhIdentity a = test::await(DhIdentity::generate());
    const DhIdentity b = test::await(DhIdentity::generate());
    const MessageContext context{kChat, u"alice"_s, u"bob"_s, u"0123456789abcdef0123456789abcdef"_s};
    auto seal = std::make_shared<DhTransform>(kChat, a, u"alice"_s, u"bob"_s, b.publicKey());
    // Naming the transform as required on both sides means that neither pipeline may quietly
    // handle the message without it.
    const MessagePipeline sending({.outgoingTransforms = {seal}, .requiredOutgoingTransforms = {u"vex-dh-p256"_s}});
    const MessageEnvelope envelope = test::await(sending.prepare(MessageDraft("Grüße", kPlainText), context));
    ASSERT_EQ(envelope.transforms.size(), 1);
    // The envelope records the version chosen by the transform, here 2 because a chat id is set.
    EXPECT_EQ(envelope.transforms[0].version, 2);

    auto open = std::make_shared<DhTransform>(kChat, b, u"bob"_s, u"alice"_s, a.publicKey());
    const MessagePipeline receiving({.availableTransforms = {open}, .requiredIncomingTransforms = {u"vex-dh-p256"_s}});
    EXPECT_EQ(test::await(receiving.receive(envelope, context)).bytes(), QByteArray("Grüße"));

    MessageContext moved = context;
    // Only the context differs; the envelope is untouched. The id is bound into the seal, so
    // opening must fail.
    moved.clientMessageId = u"ffffffffffffffffffffffffffffffff"_s;
    try {
        test::await(receiving.receive(envelope, moved));
        FAIL() << "opened under another client message id";
    } catch (const PipelineException& e) {
        // The pipeline wraps the transform's own exception: the stage names the transform that
        // failed, and the code gives a general reason instead of the inner error type.
        EXPECT_EQ(e.stage(), u"vex-dh-p256"_s);
        EXPECT_EQ(e.code(), u"decoding_failed"_s);
    }
}

}  // namespace
}  // namespace tarvo
