/*
 * Checks sealing and opening messages with one-time pad rows. Sealing asks a reserve callback for
 * a row, and opening reports the row to a consume callback; the tests replace both with coroutines
 * that share one Callbacks object, so they can choose the row, force a failure and see what was
 * consumed. A seal is 4100 bytes of frame XORed with the row's first 4100 bytes, then a 32-byte
 * MAC keyed with the row's last 32. The frame is a four-byte length, the message and zero padding.
 * Opening checks the envelope, the row, the MAC and the payload, and a row is consumed after all
 * of them have passed.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <functional>
#include <memory>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/otp/otp_transform.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tests/support/async.h"
#include "tests/support/error_text.h"
#include "tests/support/otp_pad_files.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::await;
using test::errorOf;

const QString kContentType = u"text/plain; charset=utf-8"_s;
const QString kMessageId = u"ffeeddccbbaa99887766554433221100"_s;

// The arguments of one call to the consume callback, kept in call order by Callbacks.
struct Consumed {
    int direction;
    qint64 row;
    QString tag;
    QString digest;
};

// What the callbacks saw, and what they answer.
struct Callbacks {
    // Counts failing calls too, since reserveRow adds to it before it throws.
    int reserveCalls = 0;
    // The row that reserveRow hands out. It does not advance by itself; seal() sets it for each
    // message.
    qint64 row = 1;
    // An empty text means success; any other text becomes the message of the StateError thrown.
    QString reserveFailure;
    QString consumeFailure;
    QList<Consumed> consumed;
};

// Takes the shared pointer by value so that the coroutine's frame keeps the object alive. An
// exception thrown here is stored in the task and comes out where the task is awaited.
QCoro::Task<qint64> reserveRow(std::shared_ptr<Callbacks> callbacks, MessageContext) {
    ++callbacks->reserveCalls;
    if (!callbacks->reserveFailure.isEmpty()) throw StateError(callbacks->reserveFailure);
    co_return callbacks->row;
}

QCoro::Task<void> consumeRow(std::shared_ptr<Callbacks> callbacks, int direction, qint64 row, QString tag,
                             QString digest) {
    // Throws before recording, so a refused row never shows up in consumed.
    if (!callbacks->consumeFailure.isEmpty()) throw StateError(callbacks->consumeFailure);
    callbacks->consumed.append({direction, row, tag, digest});
    // Needed although nothing follows: without a co_ keyword the function would not be a
    // coroutine.
    co_return;
}

std::shared_ptr<OtpTransform> makeTransform(const OtpPad& pad, const std::shared_ptr<Callbacks>& callbacks) {
    // The lambdas are plain functions that pass their captured pointer on as an argument. The
    // coroutines then own a copy and do not depend on the lambda's captures.
    return std::make_shared<OtpTransform>(
        pad, [callbacks](MessageContext context) { return reserveRow(callbacks, std::move(context)); },
        [callbacks](int direction, qint64 row, QString tag, QString digest) {
            return consumeRow(callbacks, direction, row, std::move(tag), std::move(digest));
        });
}

MessageContext context(const QString& sender, const QString& recipient) {
    return {QString::fromLatin1(test::kPadChat), sender, recipient, kMessageId};
}

class OtpTransformTest : public testing::Test {
protected:
    // The order of these members matters: the transform is built from the pad and the callbacks
    // above it.
    OtpPad pad = OtpPad::parse(test::padFile());
    std::shared_ptr<Callbacks> callbacks = std::make_shared<Callbacks>();
    std::shared_ptr<OtpTransform> transform = makeTransform(pad, callbacks);
    MessageContext aliceToBob = context(u"alice"_s, u"bob"_s);

    // Sets the row before encoding, because the transform asks for it while it encodes.
    TransformOutput seal(const QByteArray& message, const MessageContext& ctx, qint64 row) {
        callbacks->row = row;
        return await(transform->encodeFor(message, ctx, kContentType));
    }
    // The content type is a parameter because it is part of what the MAC covers, and a test opens
    // a seal with another one.
    QByteArray open(const QByteArray& sealed, const TextMap& metadata, const MessageContext& ctx,
                    const QString& contentType = kContentType) {
        return await(transform->decodeFor(sealed, metadata, ctx, contentType));
    }
};

TEST_F(OtpTransformTest, SealsKnownAnswer) {
    // Expected values computed with Python's hmac and hashlib from the same pad.
    const OtpPad onePad = OtpPad::parse(test::padFile({.rows = 1}));
    // bob is the pad's second user, so his messages use direction 1. With one row per direction,
    // that is the second half of the material.
    auto kat = makeTransform(onePad, callbacks);
    const MessageContext bobToAlice = context(u"bob"_s, u"alice"_s);
    const TransformOutput out = await(kat->encodeFor("hello, pad", bobToAlice, kContentType));
    // The hash pins all 4132 bytes; the line below shows the MAC by itself, so a failure tells
    // whether the MAC alone is wrong.
    EXPECT_EQ(toHex(crypto::sha256(out.bytes())),
              u"7f447b9739fef375291dc5b10823a9dfc11b1404717c575442f60d1ae6e18319"_s);
    EXPECT_EQ(toHex(out.bytes().sliced(4100)), u"52b4082e6f6c51fe980278ffa484dd7dd8f432a0d3d3f3f35cc729d92de119bf"_s);
    const TextMap expected = {{u"pad_id"_s, QString::fromLatin1(test::kPadId)},
                              {u"direction"_s, u"1"_s},
                              {u"start_row"_s, u"1"_s},
                              {u"row_count"_s, u"1"_s}};
    // Metadata values are texts, numbers included, and there are exactly four entries.
    EXPECT_EQ(out.metadata(), expected);

    EXPECT_EQ(await(kat->decodeFor(out.bytes(), out.metadata(), bobToAlice, kContentType)), "hello, pad");
    // One entry after both sealing and opening: opening reports the row, sealing does not.
    ASSERT_EQ(callbacks->consumed.size(), 1);
    EXPECT_EQ(callbacks->consumed[0].direction, 1);
    EXPECT_EQ(callbacks->consumed[0].row, 1);
    // The tag joins sender and message id with a colon, which ties the row to one message.
    EXPECT_EQ(callbacks->consumed[0].tag, u"bob:"_s + kMessageId);
    EXPECT_EQ(callbacks->consumed[0].digest, u"4684273fccedf9c0e46496edb2322f9688ddfc0f6db24174ea69541bdb10bb4d"_s);
}

TEST_F(OtpTransformTest, EverySealHasTheSameSize) {
    // The shortest and the longest message. Both give 4100 + 32 = 4132 bytes, so the size says
    // nothing about the length of the text.
    for (const QByteArray& message : {QByteArray(), QByteArray(4096, 'x')}) {
        const TransformOutput out = seal(message, aliceToBob, 2);
        EXPECT_EQ(out.bytes().size(), 4132);
        EXPECT_EQ(open(out.bytes(), out.metadata(), aliceToBob), message);
    }
    // One reservation per seal; opening needs none.
    EXPECT_EQ(callbacks->reserveCalls, 2);
}

TEST_F(OtpTransformTest, TooLongMessageFailsBeforeReserving) {
    // One byte over the limit. The length is checked before a row is reserved, so a message that
    // cannot be sent costs no row.
    EXPECT_EQ(errorOf([&] { seal(QByteArray(4097, 'x'), aliceToBob, 1); }), u"StateError: OTP limit: 4096 bytes"_s);
    EXPECT_EQ(callbacks->reserveCalls, 0);
}

TEST_F(OtpTransformTest, CallbackFailuresPassThrough) {
    callbacks->reserveFailure = u"no rows"_s;
    EXPECT_EQ(errorOf([&] { seal("hi", aliceToBob, 1); }), u"StateError: no rows"_s);
    // Cleared first, because the failure would otherwise be thrown before the row is looked at.
    callbacks->reserveFailure.clear();
    // The pad has rows 1 and 2, so these lie just outside on either side. A row from the callback
    // is checked and not taken on faith.
    for (const qint64 row : {0, 3}) {
        EXPECT_EQ(errorOf([&] { seal("hi", aliceToBob, row); }), u"StateError: Invalid row"_s) << row;
    }
    const TransformOutput out = seal("hi", aliceToBob, 1);
    callbacks->consumeFailure = u"row taken"_s;
    // The seal is authentic here, yet no text is returned when the row cannot be consumed.
    EXPECT_EQ(errorOf([&] { open(out.bytes(), out.metadata(), aliceToBob); }), u"StateError: row taken"_s);
}

TEST_F(OtpTransformTest, RefusesAlteredSeals) {
    const TransformOutput out = seal("a message", aliceToBob, 2);
    struct Case {
        const char* name;
        // Gets references to everything that opening depends on, so a case can alter any one of
        // them.
        std::function<void(QByteArray&, TextMap&, MessageContext&, QString&)> change;
        QString error;
    };
    // Builds a change that sets one metadata entry. The pointers are captured by value, and the
    // string literals behind them last for the whole program.
    const auto withMeta = [](const char* key, const char* value) {
        return [key, value](QByteArray&, TextMap& m, MessageContext&, QString&) {
            m.insert(QString::fromLatin1(key), QString::fromLatin1(value));
        };
    };
    const QString envelope = u"StateError: Invalid OTP envelope"_s;
    const QString authentication = u"StateError: Invalid OTP authentication"_s;
    // The error shows how far opening got. "02" is not the exact spelling of a number and fails as
    // an envelope, "3" is well formed but beyond the pad's two rows, and "1" is a real row but the
    // wrong one, so it fails at the MAC. Swapped parties fail early, because the direction that
    // follows from the sender no longer matches the metadata.
    const Case cases[] = {
        {"start_row with leading zero", withMeta("start_row", "02"), envelope},
        {"start_row with plus", withMeta("start_row", "+2"), envelope},
        {"start_row with blank", withMeta("start_row", " 2"), envelope},
        {"start_row zero", withMeta("start_row", "0"), u"StateError: Invalid row"_s},
        {"start_row negative", withMeta("start_row", "-1"), u"StateError: Invalid row"_s},
        {"start_row beyond the pad", withMeta("start_row", "3"), u"StateError: Invalid row"_s},
        {"other row", withMeta("start_row", "1"), authentication},
        {"row_count 2", withMeta("row_count", "2"), envelope},
        {"other pad", withMeta("pad_id", "ffffffffffffffffffffffffffffffff"), envelope},
        {"fifth entry", withMeta("extra", "1"), envelope},
        {"direction 1", withMeta("direction", "1"), envelope},
        {"short seal", [](QByteArray& b, TextMap&, MessageContext&, QString&) { b.chop(1); }, envelope},
        {"swapped parties",
         [](QByteArray&, TextMap&, MessageContext& c, QString&) { std::swap(c.senderId, c.recipientId); }, envelope},
        {"other chat",
         [](QByteArray&, TextMap&, MessageContext& c, QString&) { c.chatId = u"ffeeddccbbaa99887766554433221100"_s; },
         authentication},
        {"other message id",
         [](QByteArray&, TextMap&, MessageContext& c, QString&) { c.clientMessageId = u"0"_s.repeated(32); },
         authentication},
        {"other content type", [](QByteArray&, TextMap&, MessageContext&, QString& t) { t = u"text/markdown"_s; },
         authentication},
        {"cipher bit", [](QByteArray& b, TextMap&, MessageContext&, QString&) { b[100] = char(b[100] ^ 1); },
         authentication},
        {"last MAC bit", [](QByteArray& b, TextMap&, MessageContext&, QString&) { b[4131] = char(b[4131] ^ 0x80); },
         authentication},
    };
    for (const Case& c : cases) {
        // Copies, so each case starts again from the intact seal.
        QByteArray bytes = out.bytes();
        TextMap metadata = out.metadata();
        MessageContext ctx = aliceToBob;
        QString contentType = kContentType;
        c.change(bytes, metadata, ctx, contentType);
        EXPECT_EQ(errorOf([&] { open(bytes, metadata, ctx, contentType); }), c.error) << c.name;
    }
    // A refused seal must not use up its row, or a forged message could block the real one, which
    // still opens below.
    EXPECT_TRUE(callbacks->consumed.isEmpty());
    EXPECT_EQ(open(out.bytes(), out.metadata(), aliceToBob), "a message");
}

TEST_F(OtpTransformTest, RefusesAuthenticFramesWithBadPayload) {
    // Forge seals whose MAC is right but whose frame is not canonical, with
    // the header written out independently.
    const QByteArray header = QByteArray(R"(["tarvo-otp",1,"https://chat.example.org",")") + test::kPadId + "\",\"" +
                              test::kPadChat + R"(",0,1,1,"alice","bob",")" + kMessageId.toLatin1() + "\",\"" +
                              kContentType.toLatin1() + "\"]";
    // Row 1 of direction 0, matching the 0,1,1 in the header: direction, first row, row count.
    const QByteArray row = QByteArray(pad.row(0, 1).toByteArray());
    const auto forge = [&](const std::function<void(QByteArray&)>& alterFrame) -> QByteArray {
        QByteArray frame(4100, '\0');
        // The length is big-endian in bytes 0 to 3, so 10 goes into the last of them. The text
        // starts at byte 4 and ends at 13, and the rest stays zero.
        frame[3] = 10;
        frame.replace(4, 10, "0123456789");
        alterFrame(frame);
        QByteArray sealed(4100, '\0');
        for (int i = 0; i < 4100; ++i) sealed[i] = char(frame[i] ^ row[i]);
        // The row's last 32 bytes are the MAC key; the 4100 before them were used for the XOR.
        SecretBytes key(row.constData() + 4100, 32);
        // The MAC covers the header and the encrypted frame, and is computed after the change, so
        // it is right for whatever alterFrame did.
        return sealed + crypto::hmacSha256(key, QByteArray(header + sealed));
    };
    const TextMap metadata = {{u"pad_id"_s, QString::fromLatin1(test::kPadId)},
                              {u"direction"_s, u"0"_s},
                              {u"start_row"_s, u"1"_s},
                              {u"row_count"_s, u"1"_s}};
    // An unaltered forgery has to open first. This shows that the header and layout here are
    // right, so the failures below come from the frame alone.
    EXPECT_EQ(open(forge([](QByteArray&) {}), metadata, aliceToBob), "0123456789");
    // The successful opening consumed a row, which would spoil the empty check at the end.
    callbacks->consumed.clear();
    // Byte 14 is the first one after the 10-byte text, and 4099 in the next check is the last of
    // the frame. Padding must be zero over its whole length.
    EXPECT_EQ(errorOf([&] { open(forge([](QByteArray& f) { f[14] = 1; }), metadata, aliceToBob); }),
              u"StateError: Invalid OTP payload"_s);
    EXPECT_EQ(errorOf([&] { open(forge([](QByteArray& f) { f[4099] = 1; }), metadata, aliceToBob); }),
              u"StateError: Invalid OTP payload"_s);
    EXPECT_EQ(errorOf([&] {
                  open(forge([](QByteArray& f) {
                           // Bytes 0x10 0x01 make 0x1001 = 4097, one more than the frame has room
                           // for.
                           f[2] = 0x10;
                           f[3] = 0x01;
                       }),
                       metadata, aliceToBob);
              }),
              u"StateError: Invalid OTP payload"_s);  // 4097
    // The payload is checked before the row is consumed, so a bad frame does not use it up.
    EXPECT_TRUE(callbacks->consumed.isEmpty());
}

TEST_F(OtpTransformTest, NeedsAContext) {
    EXPECT_EQ(transform->id(), u"tarvo-otp"_s);
    EXPECT_EQ(transform->version(), 1);
    // A seal cannot be opened without knowing chat, sender, recipient and message id, so plain
    // decode() refuses.
    EXPECT_EQ(errorOf([&] { await(transform->decode("x")); }), u"StateError: Context required"_s);
}

TEST_F(OtpTransformTest, WorksInsideThePipeline) {
    // The sender lists the transform as outgoing and the receiver as available; each side also
    // requires it by id.
    const MessagePipeline sending({.outgoingTransforms = {transform}, .requiredOutgoingTransforms = {u"tarvo-otp"_s}});
    const MessagePipeline receiving(
        {.availableTransforms = {transform}, .requiredIncomingTransforms = {u"tarvo-otp"_s}});
    // The row is the default 1 from Callbacks, since seal() is not involved here.
    const MessageEnvelope envelope = await(sending.prepare(MessageDraft("über", kContentType), aliceToBob));
    ASSERT_EQ(envelope.transforms.size(), 1);
    EXPECT_EQ(envelope.transforms[0].id, u"tarvo-otp"_s);
    // The body travels as Base64, so it is decoded before its size is compared with that of a
    // seal.
    EXPECT_EQ(fromBase64(envelope.body).size(), 4132);
    const MessageDraft draft = await(receiving.receive(envelope, aliceToBob));
    // The first letter takes two bytes in UTF-8, so this also checks that bytes come back
    // unchanged.
    EXPECT_EQ(draft.bytes(), QByteArray("über"));
    EXPECT_EQ(draft.contentType(), kContentType);
}

}  // namespace
}  // namespace tarvo
