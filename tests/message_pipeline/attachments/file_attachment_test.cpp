/*
 * Takes file attachments through both ends: prepareFile yields a descriptor and an upload record,
 * parseFile reads the descriptor back as text, and openFileAttachment turns the uploaded bytes
 * into the plain ones again. The helpers fix one chat, server, recipient and sender, so a test
 * that varies one of them sees that effect alone. Failures are compared as text through errorOf,
 * which yields "ok" for a call that succeeds, so both the error type and its message are pinned.
 * Hand-built descriptors feed the parser's refusal cases.
 */
#include "message_pipeline/attachments/file_attachment.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <nlohmann/json.hpp>
#include <optional>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/json.h"
#include "tests/support/async.h"
#include "tests/support/error_text.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::errorOf;

const QString kChat = u"0123456789abcdef0123456789abcdef"_s;
const QString kServer = u"tarvo.example:443"_s;

// Recipient bob comes before sender alice, as in openFileAttachment, while the additional data
// lists the sender first.
PreparedFile prepare(const QByteArray& bytes, bool encrypt, const QString& name = u"notes.txt"_s) {
    return await(prepareFile(bytes, kChat, encrypt, name, u"bob"_s, u"alice"_s, kServer));
}

// ordered_json iterates in insertion order, so comparing this list pins the member order as well
// as the names.
std::vector<std::string> keysOf(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

QString idOf(const ordered_json& descriptor) {
    return fromStd(descriptor.at("id").get<std::string>());
}

// The limit applies to the plain bytes, while the recorded size counts the uploaded ones.
// Encryption adds a 16-byte tag, so 1 becomes 17 and 10485760 becomes 10485776, which is accepted
// although it exceeds 10 MiB.
TEST(FileAttachmentTest, SizeLimitsBeforeEncryption) {
    struct Case {
        qsizetype bytes;
        bool encrypt;
        QString expected;
        qint64 uploadedSize;
    };
    const QString tooLarge = u"FormatError: File size must be 1 byte to 10 MiB"_s;
    const Case cases[] = {
        {0, false, tooLarge, 0},        {1, false, u"ok"_s, 1},
        {1, true, u"ok"_s, 17},         {10485760, true, u"ok"_s, 10485776},
        {10485761, false, tooLarge, 0}, {10485761, true, tooLarge, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QByteArray bytes(c.bytes, 'x');
        std::optional<PreparedFile> prepared;
        EXPECT_EQ(errorOf([&] { prepared.emplace(prepare(bytes, c.encrypt)); }), c.expected);
        if (!prepared) continue;
        EXPECT_EQ(prepared->descriptor().at("size").get<qint64>(), c.uploadedSize);
        EXPECT_EQ(prepared->upload().at("size").get<qint64>(), c.uploadedSize);
        // The upload must pass the receiver's own checks.
        EXPECT_EQ(
            errorOf([&] { parseFile(jsonText(prepared->descriptor()), c.encrypt, idOf(prepared->descriptor())); }),
            u"ok"_s);
    }
}

TEST(FileAttachmentTest, PlainDescriptorAndUploadRecord) {
    const PreparedFile prepared = prepare("abc", false, u"C:\\Users\\me\\report.pdf"_s);
    const ordered_json& descriptor = prepared.descriptor();
    const QString id = idOf(descriptor);
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(id).hasMatch());
    // SHA-256 of the three bytes abc, which also appear as YWJj in the upload record.
    const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(jsonText(descriptor), uR"({"version":1,"id":")"_s + id +
                                        uR"(","mime":"application/octet-stream","name":"report.pdf","encrypted":false,)"
                                        uR"("size":3,"sha256":")"_s +
                                        fromStd(sha) + u"\"}"_s);
    EXPECT_EQ(jsonText(prepared.upload()), uR"({"id":")"_s + id + uR"(","chat_id":")"_s + kChat +
                                               uR"(","kind":"file","size":3,"sha256":")"_s + fromStd(sha) +
                                               uR"(","data":"YWJj"})"_s);
    // Preparing the same bytes a second time must yield a different id.
    EXPECT_NE(idOf(prepare("abc", false).descriptor()), id);
}

// Rebuilds the additional data by hand as compact JSON: label, version, server, chat, sender,
// recipient, id. The bytes must match exactly, so an added space or a swap of alice and bob would
// make the decryption fail.
TEST(FileAttachmentTest, EncryptedUploadOpensWithBoundAdditionalData) {
    const QByteArray plain = "x";
    PreparedFile prepared = prepare(plain, true);
    const ordered_json& descriptor = prepared.descriptor();
    EXPECT_EQ(keysOf(descriptor), (std::vector<std::string>{"version", "id", "mime", "name", "encrypted", "key",
                                                            "nonce", "size", "sha256"}));
    const QByteArray uploaded =
        QByteArray::fromBase64(QByteArray::fromStdString(prepared.upload().at("data").get<std::string>()));
    // One plaintext byte plus the 16-byte tag. The nonce is not part of the upload; it travels in
    // the descriptor.
    ASSERT_EQ(uploaded.size(), 17);
    // The digest covers the uploaded ciphertext, not the plaintext, so a download can be checked
    // without the key.
    EXPECT_EQ(QString::fromLatin1(crypto::sha256(uploaded).toHex()),
              fromStd(descriptor.at("sha256").get<std::string>()));

    // Decrypt independently of the attachment code, with the additional data spelled out.
    const QByteArray aad = R"(["tarvo-file",1,"tarvo.example:443","0123456789abcdef0123456789abcdef","alice","bob",")" +
                           idOf(descriptor).toLatin1() + "\"]";
    const SecretBytes key(QByteArray::fromBase64(QByteArray::fromStdString(descriptor.at("key").get<std::string>())));
    const QByteArray nonce =
        QByteArray::fromBase64(QByteArray::fromStdString(descriptor.at("nonce").get<std::string>()));
    EXPECT_EQ(crypto::aes256GcmOpen(key, nonce, uploaded, aad).toByteArray(), plain);

    EXPECT_EQ(await(openFileAttachment(uploaded, descriptor, kChat, u"bob"_s, u"alice"_s, kServer)), plain);
}

TEST(FileAttachmentTest, OpeningFailsOutsideItsChatParticipantsOrServer) {
    const QByteArray plain(70000, 'p');
    const PreparedFile prepared = prepare(plain, true);
    const ordered_json descriptor = prepared.descriptor();
    const QByteArray uploaded =
        QByteArray::fromBase64(QByteArray::fromStdString(prepared.upload().at("data").get<std::string>()));
    struct Case {
        QString chat, recipient, sender, server;
    };
    // The bytes and the descriptor are the genuine ones, so size and digest match and only the
    // additional data rebuilt from these arguments differs. The fourth row has the right two names
    // in the wrong roles, which fails because their order is part of that data.
    const Case cases[] = {
        {u"ffffffffffffffffffffffffffffffff"_s, u"bob"_s, u"alice"_s, kServer},
        {kChat, u"carol"_s, u"alice"_s, kServer},
        {kChat, u"bob"_s, u"carol"_s, kServer},
        {kChat, u"alice"_s, u"bob"_s, kServer},  // direction swapped
        {kChat, u"bob"_s, u"alice"_s, u"other.example:443"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.chat + u' ' + c.recipient + u' ' + c.sender + u' ' + c.server).toStdString());
        // The type matters: a FormatError would mean that a check ahead of decryption had refused
        // the input.
        EXPECT_THROW(await(openFileAttachment(uploaded, descriptor, c.chat, c.recipient, c.sender, c.server)),
                     crypto::AuthenticationError);
    }
}

TEST(FileAttachmentTest, DownloadedBytesMustMatchSizeAndDigest) {
    // Both modes must give the same digest message. With encryption on, this shows that the digest
    // is checked ahead of the tag, since a flipped byte would otherwise surface as an
    // AuthenticationError.
    for (const bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        const PreparedFile prepared = prepare("hello", encrypt);
        const QByteArray uploaded =
            QByteArray::fromBase64(QByteArray::fromStdString(prepared.upload().at("data").get<std::string>()));
        QByteArray flipped = uploaded;
        flipped[0] = char(flipped[0] ^ 1);
        const auto open = [&](const QByteArray& bytes) {
            return errorOf(
                [&] { await(openFileAttachment(bytes, prepared.descriptor(), kChat, u"bob"_s, u"alice"_s, kServer)); });
        };
        EXPECT_EQ(open(uploaded), u"ok"_s);
        EXPECT_EQ(open(flipped), u"FormatError: File digest mismatch"_s);
        // Wrong lengths share the digest message. The upload is 5 bytes plain or 21 encrypted;
        // here one byte is cut, and below one is added.
        EXPECT_EQ(open(uploaded.chopped(1)), u"FormatError: File digest mismatch"_s);
        EXPECT_EQ(open(uploaded + "!"), u"FormatError: File digest mismatch"_s);
    }
}

// The result is the text after the last slash or backslash, without control characters or outer
// white space, cut to 120 code points. If nothing is left, it is "attachment".
TEST(FileAttachmentTest, SafeFileName) {
    struct Case {
        QString input;
        QString expected;
    };
    const QString letters200(200, u'a');
    // 119 letters and a blank fill the 120 code points, so the cut leaves the blank at the end.
    // Trimming must therefore also happen after the cut to give 119 letters.
    const QString blankAt120 = QString(119, u'b') + u' ' + u"tail"_s;
    // The name with control characters is split into several literals because a hex escape
    // swallows all hex digits after it, so a following b or c would become part of the escape.
    // Each emoji takes two UTF-16 units, so the 120 kept ones are 240 units long.
    const Case cases[] = {
        {u"C:\\Users\\me\\report.pdf"_s, u"report.pdf"_s},
        {u"/home/me/notes.txt"_s, u"notes.txt"_s},
        {u"dir/sub\\mixed/last.bin"_s, u"last.bin"_s},
        {u"folder/"_s, u"attachment"_s},
        {u"  \t\x01 "_s, u"attachment"_s},
        {u""_s, u"attachment"_s},
        {u"a\x00"
         u"b\x1f\x7f"
         u"c.txt"_s,
         u"abc.txt"_s},
        {u" \x1f spaced name.txt \u00a0"_s, u"spaced name.txt"_s},
        {u".."_s, u".."_s},  // still no safe path component: see the header
        {letters200, letters200.first(120)},
        {blankAt120, QString(119, u'b')},
        // Code points, not UTF-16 units: 130 emoji keep 120 whole pairs.
        {u"\U0001F600"_s.repeated(130), u"\U0001F600"_s.repeated(120)},
    };
    for (const Case& c : cases) EXPECT_EQ(safeFileName(c.input), c.expected) << c.input.toStdString();
}

// Accepted by parseFile as it stands, with a fixed id that ParseFileChecks passes as the expected
// one. The digest only has to be well-formed there, as the parser gets no file bytes.
ordered_json plainDescriptor() {
    return ordered_json::parse(
        R"({"version":1,"id":"00112233445566778899aabbccddeeff","mime":"application/octet-stream","name":"a.txt",)"
        R"("encrypted":false,"size":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");
}

ordered_json encryptedDescriptor() {
    const ordered_json plain = plainDescriptor();
    ordered_json d = ordered_json::object();
    // A new member of an ordered_json goes to the end, so the object is rebuilt to put key and
    // nonce right after encrypted, where prepareFile puts them.
    for (const auto& item : plain.items()) {
        d[item.key()] = item.value();
        if (item.key() == "encrypted") {
            // 43 letters and one padding sign decode from Base64 to 32 bytes; the 16 characters of
            // the nonce decode to 12.
            d["key"] = std::string(44, 'A').replace(43, 1, "=");
            d["nonce"] = std::string(16, 'A');
        }
    }
    d["encrypted"] = true;
    // 3 plain bytes plus the 16-byte tag.
    d["size"] = 19;
    return d;
}

TEST(FileAttachmentTest, ParseFileChecks) {
    const QString id = u"00112233445566778899aabbccddeeff"_s;
    const QString invalid = u"FormatError: Invalid file descriptor"_s;
    const QString invalidKey = u"FormatError: Invalid file key"_s;
    // Takes the descriptor by value, so the shared base stays unchanged from row to row.
    const auto with = [](ordered_json d, const char* key, ordered_json value) {
        d[key] = std::move(value);
        return d;
    };
    const auto without = [](ordered_json d, const char* key) {
        d.erase(key);
        return d;
    };
    ordered_json reordered = ordered_json::object();
    const ordered_json plain = plainDescriptor();
    for (const char* key : {"sha256", "size", "encrypted", "name", "mime", "id", "version"})
        reordered[key] = plain.at(key);
    // 120 code points with a blank last. The parser accepts this but refuses a trailing blank in a
    // shorter name, so the blank is tolerated only where the length limit is reached.
    const QString nameAt120 = QString(119, u'n') + u' ';

    struct Case {
        const char* what;
        QString text;
        bool encrypted;
        QString expected;
    };
    // Dropping name while adding nam keeps seven members, so counting them would not reveal the
    // fault. Version 1.0 is a floating-point value and does not pass for the integer 1. Encrypted
    // sizes run from 17 to 10485776, since 16 bytes would be a tag without content. A key or nonce
    // that does not decode to the right length gets its own message.
    const Case cases[] = {
        {"plain", jsonText(plain), false, u"ok"_s},
        {"encrypted", jsonText(encryptedDescriptor()), true, u"ok"_s},
        {"other member order", jsonText(reordered), false, u"ok"_s},
        {"plain where encrypted expected", jsonText(plain), true, invalid},
        {"encrypted where plain expected", jsonText(encryptedDescriptor()), false, invalid},
        {"extra member", jsonText(with(plain, "extra", 1)), false, invalid},
        {"missing name, extra member", jsonText(with(without(plain, "name"), "nam", "a")), false, invalid},
        {"version 2", jsonText(with(plain, "version", 2)), false, invalid},
        {"version 1.0", jsonText(with(plain, "version", 1.0)), false, invalid},
        {"other id", jsonText(with(plain, "id", "ffffffffffffffffffffffffffffffff")), false, invalid},
        {"other mime", jsonText(with(plain, "mime", "text/plain")), false, invalid},
        {"encrypted not bool", jsonText(with(plain, "encrypted", 0)), false, invalid},
        {"name with slash", jsonText(with(plain, "name", "x/a.txt")), false, invalid},
        {"name with control", jsonText(with(plain, "name", "a\tb")), false, invalid},
        {"name leading blank", jsonText(with(plain, "name", " a.txt")), false, invalid},
        {"name not text", jsonText(with(plain, "name", 5)), false, invalid},
        {"blank at the 120th code point", jsonText(with(plain, "name", toStd(nameAt120))), false, u"ok"_s},
        {"trailing blank before 120", jsonText(with(plain, "name", "a.txt ")), false, invalid},
        {"size 0", jsonText(with(plain, "size", 0)), false, invalid},
        {"size 10 MiB", jsonText(with(plain, "size", 10485760)), false, u"ok"_s},
        {"size 10 MiB + 1", jsonText(with(plain, "size", 10485761)), false, invalid},
        {"encrypted size 16", jsonText(with(encryptedDescriptor(), "size", 16)), true, invalid},
        {"encrypted size max", jsonText(with(encryptedDescriptor(), "size", 10485776)), true, u"ok"_s},
        {"encrypted size max + 1", jsonText(with(encryptedDescriptor(), "size", 10485777)), true, invalid},
        {"size negative", jsonText(with(plain, "size", -3)), false, invalid},
        {"upper-case digest", jsonText(with(plain, "sha256", std::string(64, 'A'))), false, invalid},
        {"short digest", jsonText(with(plain, "sha256", std::string(63, 'a'))), false, invalid},
        {"key of 31 bytes", jsonText(with(encryptedDescriptor(), "key", std::string(40, 'A') + "AA==")), true,
         invalidKey},
        {"nonce of 13 bytes", jsonText(with(encryptedDescriptor(), "nonce", "AAAAAAAAAAAAAAAAAA==")), true, invalidKey},
        {"key not Base64", jsonText(with(encryptedDescriptor(), "key", std::string(43, '*') + "=")), true, invalidKey},
        {"not JSON", u"{"_s, false, invalid},
        {"array", u"[]"_s, false, invalid},
        {"over 2048 characters", jsonText(with(plain, "name", std::string(3000, 'n'))), false, invalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { parseFile(c.text, c.encrypted, id); }), c.expected) << c.what;
    }
    // The expected id is compared exactly, so the same hex digits in upper case do not match.
    EXPECT_EQ(errorOf([&] { parseFile(jsonText(plain), false, id.toUpper()); }), invalid);
}

// The sender's cleaning and the receiver's check are separate rules that must agree, or a file
// could be sent that the other side refuses.
TEST(FileAttachmentTest, SenderNameAlwaysPassesTheReceiversCheck) {
    // Names whose cut lands on or next to white space.
    const QString names[] = {QString(119, u'b') + u" x"_s, QString(119, u'b') + u"\u3000\u3000"_s,
                             QString(118, u'b') + u" \U0001F600"_s, u"\u00a0"_s};
    // The first two names have 121 code points and are cut at or beside white space. The third has
    // exactly 120 code points but 121 UTF-16 units, so counting units would split its emoji. The
    // last is white space only and needs the fallback name.
    for (const QString& name : names) {
        const PreparedFile prepared = prepare("a", false, name);
        EXPECT_EQ(errorOf([&] { parseFile(jsonText(prepared.descriptor()), false, idOf(prepared.descriptor())); }),
                  u"ok"_s)
            << name.toStdString();
    }
}

}  // namespace
}  // namespace tarvo
