// Writes the seed corpora of the fuzz targets, made with the project's own
// encoders: <out>/<target>/<seed>. Argument: the output folder.
#include <QBuffer>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/attachments/call_payload.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/attachments/voice_note.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/dh/dh_backup.h"
#include "message_pipeline/dh/dh_key_text.h"
#include "message_pipeline/dh/dh_transform.h"
#include "message_pipeline/dh/jwk.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/otp/otp_transform.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "message_pipeline/pipeline/message_types.h"
#include "tarvo_messenger/post_content.h"
#include "tarvo_messenger/session/saved_session.h"

namespace {

using namespace tarvo;
using nlohmann::ordered_json;

// Each seed becomes one file. Failing to make the folder, open the file or write all its bytes
// ends the process with status 1, so callers have no error to handle.
class Corpus {
public:
    explicit Corpus(QString root) : m_root(std::move(root)) {}

    // The target's folder is made on demand, so add("envelope", "dh", ...) writes
    // <root>/envelope/dh. Truncating lets a second run replace its seeds. Names must differ within
    // a target: a repeated name would overwrite the earlier seed and still be counted twice.
    void add(const char* target, const QString& name, const QByteArray& bytes) {
        const QString dir = m_root + u'/' + QString::fromLatin1(target);
        if (!QDir().mkpath(dir)) fail(dir);
        QFile file(dir + u'/' + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) fail(dir);
        ++m_count;
    }
    int count() const { return m_count; }

private:
    [[noreturn]] static void fail(const QString& path) {
        std::fprintf(stderr, "cannot write below %s\n", qPrintable(path));
        std::exit(1);
    }
    QString m_root;
    int m_count = 0;
};

// Hands out row 1 every time, so the pad seed does not depend on how many were sealed before it.
QCoro::Task<qint64> firstRow(MessageContext) {
    co_return 1;
}

// Accepts whatever row it is given and remembers nothing, so no row state passes from one seed to
// the next.
QCoro::Task<void> anyRow(int, qint64, QString, QString) {
    co_return;
}

// Copies the content out of the SecretBytes into the plain array that Corpus::add takes. What
// passes through here are the fixed keys and pad of fuzz_support.
QByteArray bytesOf(const SecretBytes& secret) {
    return QByteArray(reinterpret_cast<const char*>(secret.data()), secret.size());
}

// The envelope target receives under the same four values in the same order. Change them in both
// places, or sealed seeds will arrive under another context than the one they were sent with.
MessageContext aliceToBob() {
    return MessageContext{fuzz::text(fuzz::kChatId), fuzz::text(fuzz::kAlice), fuzz::text(fuzz::kBob),
                          fuzz::text(fuzz::kClientMessageId)};
}

// With a null transform the outgoing list keeps its default and the draft takes the unsealed path.
// The pipeline is a local that the coroutine may use, so await has to run the task to its end
// before this function returns.
QByteArray sealedBy(std::shared_ptr<ContextualMessageTransform> transform, const MessageDraft& draft) {
    MessagePipelineOptions options;
    if (transform) options.outgoingTransforms = {std::move(transform)};
    const MessagePipeline pipeline(std::move(options));
    return jsonBytes(fuzz::await(pipeline.prepare(draft, aliceToBob())).toJson());
}

// The integers sit at the 64-bit limits: 18446744073709551615 is 2^64-1, the largest unsigned
// value, and the next is -2^63. The latter is written as a subtraction because 9223372036854775808
// does not fit a long long literal. The first value adds a NUL escape and a surrogate pair.
void jsonInputs(Corpus& corpus) {
    const ordered_json values[] = {
        ordered_json::parse(R"({"a":[1,-2,3.5e10,true,false,null],"b":{"c":"\u0000\u00e4\ud83d\ude00"}})"),
        ordered_json(18446744073709551615ULL),
        ordered_json(-9223372036854775807LL - 1),
        ordered_json("line\nbreak\t\"quoted\"\\"),
        fuzz::accountDocument(true),
    };
    int n = 0;
    for (const ordered_json& value : values) corpus.add("json_reader", QString::number(++n), jsonBytes(value));
}

void encodingInputs(Corpus& corpus) {
    // Lengths 0 to 3 cover each Base64 ending: nothing, "Zg==", "Zm8=" and "Zm9v". The last sample
    // gives "//4AAQ==", whose slashes are spelled differently in Base64url. It needs its explicit
    // length of 4, since a zero byte would otherwise end it after two.
    const QByteArray samples[] = {QByteArray(), QByteArray("f"), QByteArray("fo"), QByteArray("foo"),
                                  QByteArray("\xff\xfe\x00\x01", 4)};
    int n = 0;
    for (const QByteArray& sample : samples) {
        // One counter runs across the three encodings, so the seeds of the first sample are 1, 2
        // and 3 and the five samples end at 15.
        corpus.add("encodings", QString::number(++n), toBase64(sample).toLatin1());
        corpus.add("encodings", QString::number(++n), toBase64Url(sample).toLatin1());
        corpus.add("encodings", QString::number(++n), hexBytes(sample).toLatin1());
    }
    // One character of each UTF-8 length, 1 to 4 bytes, which makes 10 bytes in all.
    corpus.add("encodings", QStringLiteral("utf8"), QStringLiteral(u"a\u00e4\u20ac\U0001F600").toUtf8());
}

void envelopeInputs(Corpus& corpus) {
    const MessageDraft draft(QByteArrayLiteral("hello"), QStringLiteral("text/plain; charset=utf-8"));
    corpus.add("envelope", QStringLiteral("plain"), sealedBy(nullptr, draft));
    // Alice's private key with Bob's public key. The envelope target holds the opposite halves,
    // identity(2) and the public key of identity(1), so both sides agree on the secret.
    auto dh = std::make_shared<DhTransform>(fuzz::text(fuzz::kChatId), fuzz::identity(1), fuzz::text(fuzz::kAlice),
                                            fuzz::text(fuzz::kBob), fuzz::identity(2).publicKey());
    corpus.add("envelope", QStringLiteral("dh"), sealedBy(dh, draft));
    // The target parses the same padFile(), so the row used here is found there with the same
    // material.
    auto otp = std::make_shared<OtpTransform>(OtpPad::parse(fuzz::padFile()), &firstRow, &anyRow);
    corpus.add("envelope", QStringLiteral("otp"), sealedBy(otp, draft));
}

// One key in three spellings: the public key as text and as raw bytes, and the private key as a
// JSON Web Key.
void keyInputs(Corpus& corpus) {
    const DhIdentity alice = fuzz::identity(1);
    corpus.add("public_keys", QStringLiteral("text"), alice.publicKey().toLatin1());
    corpus.add("public_keys", QStringLiteral("raw"), alice.privateKey().publicKey());
    corpus.add("public_keys", QStringLiteral("jwk"), bytesOf(jwk::p256PrivateKeyToJwk(alice.privateKey())));

    // Sealing is a coroutine, so it is run to its end here. The password does not matter to the
    // dh_backup target, which stops before opening the vault.
    const ordered_json vault = fuzz::await(
        DhIdentity::seal(alice, fuzz::text(fuzz::kPassword), fuzz::text(fuzz::kServer), fuzz::text(fuzz::kAlice)));
    corpus.add("dh_backup", QStringLiteral("vault"), dhBackupText(vault).toUtf8());
}

// A descriptor as sent, with the fixed attachment id the target expects.
QByteArray descriptorText(PreparedAttachment prepared) {
    ordered_json descriptor = prepared.descriptor();
    // Assignment replaces an id already there or appends one; the other keys keep their order.
    descriptor[attachment_keys::kId] = fuzz::kAttachmentId;
    return jsonBytes(descriptor);
}

void descriptorInputs(Corpus& corpus) {
    const QString chat = fuzz::text(fuzz::kChatId);
    const QString alice = fuzz::text(fuzz::kAlice);
    const QString bob = fuzz::text(fuzz::kBob);
    const QString server = fuzz::text(fuzz::kServer);
    // One second of audio by the byte rate, filled with 0x01.
    const QByteArray wav = voiceWav(QByteArray(kVoiceBytesPerSecond, '\x01'));
    corpus.add("descriptors", QStringLiteral("wav"), wav);
    // Both passes use the same input, giving file, voice, file-sealed and voice-sealed. The target
    // tries each seed as encrypted and as plain, so each one also serves as a mismatch for the
    // other setting.
    for (const bool encrypt : {false, true}) {
        const QString suffix = encrypt ? QStringLiteral("-sealed") : QString();
        QString name = QStringLiteral("a.txt");
        PreparedFile file =
            fuzz::await(prepareFile(QByteArrayLiteral("hello"), chat, encrypt, name, bob, alice, server));
        corpus.add("descriptors", QStringLiteral("file") + suffix, descriptorText(std::move(file)));
        PreparedVoice voice = fuzz::await(prepareVoice(wav, chat, encrypt, bob, alice, server));
        corpus.add("descriptors", QStringLiteral("voice") + suffix, descriptorText(std::move(voice)));
    }
    // Session descriptions end their lines with CRLF. The fingerprint has 32 byte pairs, the
    // length of a SHA-256 digest, and runs on across two adjacent literals.
    const QString sdp = QStringLiteral(
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:"
        "CC:DD:EE:FF\r\n");
    corpus.add("descriptors", QStringLiteral("offer"),
               call_payload::draft(QString::fromLatin1(call_payload::kOffer), sdp).bytes());
}

// The documents grow from an empty one to one with a queued entry and a stored record. The full
// one is then reused as text for the account_text target.
void accountInputs(Corpus& corpus) {
    namespace keys = account_keys;
    corpus.add("account_document", QStringLiteral("empty"), jsonBytes(fuzz::accountDocument(false)));
    corpus.add("account_document", QStringLiteral("outbox"), jsonBytes(fuzz::accountDocument(true)));

    ordered_json record = fuzz::outboxEntry();
    // A SHA-256 digest in hex gives a fixed id of 64 digits.
    record[keys::kId] = toStd(hexBytes(crypto::sha256(QByteArrayLiteral("record"))));
    record[keys::kSequence] = 1;
    ordered_json full = fuzz::accountDocument(true);
    // Matches the sequence of the one stored record, so the cursor stands at the last message
    // held.
    full[keys::kCursor] = 1;
    full[keys::kMessages].push_back(record);
    full[keys::kModules] = ordered_json{{"directory-v1", ordered_json::object()}};
    full[keys::kAttachmentUploads] = ordered_json::object();
    corpus.add("account_document", QStringLiteral("full"), jsonBytes(full));
    corpus.add("account_text", QStringLiteral("full"), jsonBytes(full));
    // The same with white space, a repeated key and escapes in a record.
    QByteArray spaced = jsonBytes(full);
    // These are plain byte replacements on the compact text: a pattern that is not found changes
    // nothing and raises no error, so they depend on how jsonBytes spells its output. Commas are
    // widened first, which leaves those inserted afterwards as written.
    spaced.replace(",", " ,\n ").replace("{\"id\"", "{ \"id\":\"x\", \"id\"");
    // The doubled backslashes put the escapes themselves into the text, so the scanner and the
    // parser meet them undecoded.
    spaced.replace("\"sequence\":1", "\"sequence\" : 1 , \"note\":\"\\u00e4\\ud83d\\ude00\\/\"");
    corpus.add("account_text", QStringLiteral("spaced"), spaced);
    // The first number is too small for a double and the last lies just above the largest one,
    // about 1.7976931348623157e308. The scanner has to judge both as the parser does.
    corpus.add("account_text", QStringLiteral("numbers"),
               QByteArrayLiteral("[1e-999,-0,0.5E+3,1.7976931348623159e308]"));
    // Valid JSON of the wrong outer type: the target demands a TypeError here and aborts on a
    // FormatError.
    corpus.add("account_text", QStringLiteral("not-an-object"), QByteArrayLiteral("[{\"messages\":[]}]"));
    // Records whose split fields read without a parse, and shapes left to it.
    corpus.add("account_text", QStringLiteral("record-shapes"),
               QByteArrayLiteral(R"({"messages":[)"
                                 R"({"id":"a","sequence":2,"sender_id":"bob","recipient_id":"community:0123",)"
                                 R"("chat_id":null,"chat_type":"group","metadata_only":true,)"
                                 R"("content":{"transforms":[{"id":"dh-p256"},{"id":"x","id":"tarvo-otp"},7]}},)"
                                 R"({"id":"b\u0062","sequence":1e2,"chat_id":{},"content":"sealed"},)"
                                 R"({"sequence":1,"sequence":18446744073709551615,"metadata_only":0},)"
                                 R"("text",null]})"));

    // First byte: even for a synchronisation page, odd for a send acknowledgement.
    const ordered_json page{
        {keys::kNextCursor, 1}, {keys::kMessages, ordered_json::array({record})}, {keys::kHasMore, false}};
    // The literal macro takes its length from the array, so the zero byte is kept; a QByteArray
    // built from the bare pointer would be empty.
    corpus.add("sync_flush", QStringLiteral("page"), QByteArrayLiteral("\x00") + jsonBytes(page));
    corpus.add("sync_flush", QStringLiteral("acknowledgement"),
               QByteArrayLiteral("\x01") + jsonBytes(ordered_json{{keys::kMessage, record}}));
}

void sessionInputs(Corpus& corpus) {
    SavedSession session{fuzz::text(fuzz::kServer), fuzz::text(fuzz::kAlice), QStringLiteral("t0ken"), 1'700'000'000};
    corpus.add("saved_session", QStringLiteral("expiring"), session.encode().toUtf8());
    // Clears only the expiry, so the second seed is the same session without that value.
    session.expiresAt.reset();
    corpus.add("saved_session", QStringLiteral("lasting"), session.encode().toUtf8());
}

void botInputs(Corpus& corpus) {
    const ordered_json incoming{{"enabled", true}, {"url", "https://bots.example/in"}, {"timeout_ms", 3000},
                                {"priority", 100}, {"all_personal_chats", false},      {"chat_ids", {fuzz::kChatId}}};
    // The last three keys are the ones the target requires to be absent from the toggle body. They
    // are present here so that the check has something to find.
    const ordered_json bot{{"id", fuzz::kClientMessageId},
                           {"name", "Echo"},
                           {"url", "https://bots.example/webhook"},
                           {"chat_ids", {fuzz::kChatId}},
                           {"all_personal_chats", false},
                           {"enabled", true},
                           {"allow_bots", false},
                           {"permissions", {"messages.process_incoming", "audio.read"}},
                           {"auto_connect", true},
                           {"incoming_processor", incoming},
                           {"connection_pending", false},
                           {"http_status", 502},
                           {"status", "retrying"}};
    // The target looks for "bots" as an array and takes credentials from the reply itself, so each
    // path gets its own seed.
    corpus.add("bot_records", QStringLiteral("list"), jsonBytes(ordered_json{{"bots", {bot}}}));
    corpus.add("bot_records", QStringLiteral("credentials"),
               jsonBytes(ordered_json{{"bot", bot}, {"token", "t0ken"}, {"webhook_secret", "s3cret"}}));
}

void postInputs(Corpus& corpus) {
    const ordered_json community{{"id", fuzz::kChatId}, {"type", "channel"}, {"visibility", "public"}};
    // Without a link the share text is empty and the first post is still written.
    const QString share = communityShareLink(community, QUrl(fuzz::text(fuzz::kServer))).value_or(QString());
    const QString posts[] = {
        sharedMessageText(QStringLiteral("# News\n\n**bold** *it* ~~gone~~ `code`\n\n> quoted\n"), share),
        QStringLiteral("> [↪ Ada](#tarvo-message-42)\n> earlier text\n\nreply body"),
        QStringLiteral("[join](https://tarvohalden.app/action/contact?username=ada) www.example.com "
                       "[![p](https://img.example.com/a.png)](https://v.example.com/v.mp4)"),
        QStringLiteral("- [x] done\n- [ ] open\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\nfenced\n```\n<b>html</b>"),
    };
    int n = 0;
    for (const QString& post : posts) corpus.add("posts", QStringLiteral("post%1").arg(++n), post.toUtf8());
}

void pictureInputs(Corpus& corpus) {
    // Unequal sides keep width and height distinguishable in the encoded header.
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    for (const char* format : {"PNG", "JPEG", "WEBP"}) {
        // A new array for each format, so no seed carries the bytes of the one before. QBuffer
        // writes straight into it, so it is complete once save returns.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // WebP needs Qt's image format plugins; without them it is skipped.
        if (image.save(&buffer, format)) corpus.add("picture_headers", QString::fromLatin1(format).toLower(), bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    // Must come before the first await, which waits on a nested event loop. The input functions
    // below write to different target folders and can run in any order.
    fuzz::ensureApplication();
    Corpus corpus(QString::fromLocal8Bit(argv[1]));
    corpus.add("otp_pad", QStringLiteral("pad"), bytesOf(fuzz::padFile()));
    jsonInputs(corpus);
    encodingInputs(corpus);
    envelopeInputs(corpus);
    keyInputs(corpus);
    descriptorInputs(corpus);
    accountInputs(corpus);
    sessionInputs(corpus);
    postInputs(corpus);
    botInputs(corpus);
    pictureInputs(corpus);
    // The number is one lower when WebP is skipped. An exception from an encoder is not caught, so
    // such a run ends before this line.
    std::printf("wrote %d seeds\n", corpus.count());
    return 0;
}
