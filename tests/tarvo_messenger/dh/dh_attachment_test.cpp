/*
 * Checks how file, voice note and call payloads pass from alice to bob through their DH
 * controllers. Files and voice notes travel as message drafts: alice's controller supplies the
 * pipeline, her client queues and flushes the draft, and bob's stored copy stays sealed until
 * decodeFile or decodeVoice opens it. Call signals skip the message queue, so an envelope from
 * encodeCall goes straight into decodeCall. The sealed cases need pairUp(true) first, since it
 * makes both keys, pins them and stores the dh chat record. Refusals are told apart by the
 * localized text of the DhError.
 */
#include <gtest/gtest.h>

#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/attachments/call_payload.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "tarvo_messenger/l10n.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"
#include "tests/tarvo_messenger/transport/api_test_support.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::DhFixture;
using test::expectDhError;
using test::kDhChat;

const QString kCloudChat = u"22222222222222222222222222222222"_s;
const QString kServer = u"https://tarvo.test"_s;
// An audio-only description. A test below appends a video section to it, so the text has to end
// with a complete CRLF line.
const QString kSdp = u"v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=fingerprint:sha-256 AB:CD\r\n"_s;

class DhAttachments : public DhFixture {
protected:
    // alice sends a draft to bob in chatId; bob's stored copy.
    ordered_json deliver(const MessageDraft& draft, const QString& chatId) {
        const MessagePipeline pipeline = await(alice.dh->outgoing(u"bob"_s, {}, chatId));
        await(alice.client->enqueue(u"bob"_s, draft, pipeline, chatId));
        await(alice.client->flush());
        return bob.receiveLast();
    }

    // Writes the record to the two accounts but not to the fake server's chats. That is enough for
    // call signals, which are handed over directly here; a message sent in this chat would also
    // need the chat on the server.
    void addCloudChat() {
        const ordered_json record{{"id", kCloudChat.toStdString()},
                                  {"type", "direct"},
                                  {"mode", "cloud"},
                                  {"creator_id", "alice"},
                                  {"peer_id", "bob"}};
        alice.setChatRecord(kCloudChat, record);
        bob.setChatRecord(kCloudChat, record);
    }
};

TEST_F(DhAttachments, ASealedFileDescriptorOpensAndItsBytesDecrypt) {
    pairUp(true);
    int readable = 0;
    // Counts openings rather than calls to decode, which is how the cached second decodeFile below
    // shows up as still 1.
    QObject::connect(bob.dh.get(), &DhController::messageOpened, [&readable](const ordered_json&) { ++readable; });
    const QByteArray plain("file bytes");
    const PreparedFile prepared =
        await(prepareFile(plain, kDhChat, true, u"notes.txt"_s, u"bob"_s, u"alice"_s, kServer));
    const ordered_json file = deliver(MessageDraft(utf8Bytes(jsonText(prepared.descriptor())),
                                                   QString::fromLatin1(attachment_keys::kFileContentType)),
                                      kDhChat);
    // The stored copy still carries its sealing transform, so receiving a message does not open
    // it.
    EXPECT_EQ(file.at("content").at("transforms").at(0).at("id"), "vex-dh-p256");

    const QString text = await(bob.dh->decodeFile(file));
    const QString id = QString::fromStdString(prepared.descriptor().at("id").get<std::string>());
    const ordered_json descriptor = parseFile(text, true, id);
    const QByteArray uploaded = fromBase64(QString::fromStdString(prepared.upload().at("data").get<std::string>()));
    // The two user ids stand in the same order as in prepareFile, although bob is now the one
    // opening. The bytes come straight from the prepared upload, without a trip through the
    // server.
    EXPECT_EQ(await(openFileAttachment(uploaded, descriptor, kDhChat, u"bob"_s, u"alice"_s, kServer)), plain);
    // Cached: asked again, the message is not opened or announced again.
    EXPECT_EQ(await(bob.dh->decodeFile(file)), text);
    EXPECT_EQ(readable, 1);

    // Any other content is no file descriptor, for files and voice notes alike.
    const ordered_json other = deliver(MessageDraft("hello", u"text/plain"_s), kDhChat);
    EXPECT_EQ(expectDhError(bob.dh->decodeFile(other)).localizedText(), l10n::text("s171"));
    EXPECT_EQ(expectDhError(bob.dh->decodeVoice(other)).localizedText(), l10n::text("s171"));
    // This message has already been opened as a file, yet the voice decoder still refuses it
    // because its content type is the wrong one.
    EXPECT_EQ(expectDhError(bob.dh->decodeVoice(file)).localizedText(), l10n::text("s171"));
}

TEST_F(DhAttachments, AVoiceDescriptorIsOpenedAnewEachTime) {
    pairUp(true);
    int readable = 0;
    QObject::connect(bob.dh.get(), &DhController::messageOpened, [&readable](const ordered_json&) { ++readable; });
    const QByteArray descriptor(R"({"version":1})");
    const ordered_json voice =
        deliver(MessageDraft(descriptor, QString::fromLatin1(attachment_keys::kVoiceContentType)), kDhChat);
    EXPECT_EQ(await(bob.dh->decodeVoice(voice)), QString::fromUtf8(descriptor));
    EXPECT_EQ(await(bob.dh->decodeVoice(voice)), QString::fromUtf8(descriptor));
    // Two decodes give two signals, unlike decodeFile, which announces the same message once.
    EXPECT_EQ(readable, 2);
    EXPECT_EQ(expectDhError(bob.dh->decodeFile(voice)).localizedText(), l10n::text("s171"));
}

TEST_F(DhAttachments, ACallSignalOpensOnlyForItsOwnCallAndType) {
    pairUp(true);
    const ordered_json offer = await(alice.dh->encodeCall(kDhChat, u"bob"_s, u"call-a"_s, u"offer"_s, kSdp));
    EXPECT_EQ(offer.at("content_type"), call_payload::kContentType);
    EXPECT_EQ(offer.at("transforms").size(), 1u);

    EXPECT_EQ(await(bob.dh->decodeCall(kDhChat, u"alice"_s, u"call-a"_s, u"offer"_s, offer)), kSdp);
    // The envelope is the one that just opened. What differs is the signal type asked for, and in
    // the next check the call id, so an offer cannot be replayed as an answer or into another
    // call.
    const DhError asAnswer = expectDhError(bob.dh->decodeCall(kDhChat, u"alice"_s, u"call-a"_s, u"answer"_s, offer));
    EXPECT_EQ(asAnswer.localizedText(), l10n::text("s163"));
    EXPECT_EQ(asAnswer.kind(), DhError::Kind::Keys);
    EXPECT_EQ(expectDhError(bob.dh->decodeCall(kDhChat, u"alice"_s, u"call-b"_s, u"offer"_s, offer)).localizedText(),
              l10n::text("s163"));

    // A description the receiver does not accept fails after opening.
    const ordered_json video = await(alice.dh->encodeCall(kDhChat, u"bob"_s, u"call-a"_s, u"offer"_s,
                                                          kSdp + u"m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"_s));
    // Encoding this longer description succeeded, so the refusal is the receiver's. It shares its
    // text with a wrong call or type.
    EXPECT_EQ(expectDhError(bob.dh->decodeCall(kDhChat, u"alice"_s, u"call-a"_s, u"offer"_s, video)).localizedText(),
              l10n::text("s163"));
}

TEST_F(DhAttachments, CallSignalsThatDoNotFitTheChatAreRefusedBeforeOpening) {
    pairUp(true);
    addCloudChat();
    const ordered_json sealed = await(alice.dh->encodeCall(kDhChat, u"bob"_s, u"c"_s, u"offer"_s, kSdp));
    const ordered_json cloud = await(alice.dh->encodeCall(kCloudChat, u"bob"_s, u"c"_s, u"offer"_s, kSdp));
    EXPECT_TRUE(cloud.at("transforms").empty());
    EXPECT_EQ(await(bob.dh->decodeCall(kCloudChat, u"alice"_s, u"c"_s, u"offer"_s, cloud)), kSdp);

    // Keeps the body and the empty transforms of a good cloud envelope, so the content type is the
    // one thing left to refuse.
    ordered_json notCall = cloud;
    notCall["content_type"] = "text/plain";

    struct Case {
        const char* name;
        QString chatId;
        ordered_json envelope;
        const char* key;
    };
    // Each row pairs an envelope with a chat it does not fit. The last one is refused although it
    // is unsealed: with an empty chat id there is no chat mode to match, and encodeCall below
    // refuses the same situation with its own text.
    const Case cases[] = {
        {"not a call payload", kCloudChat, notCall, "s159"},
        {"unsealed in a dh chat", kDhChat, cloud, "s161"},
        {"sealed in a cloud chat", kCloudChat, sealed, "s162"},
        {"direct conversation without chat", QString(), cloud, "s162"},
    };
    for (const Case& c : cases) {
        const DhError error = expectDhError(bob.dh->decodeCall(c.chatId, u"alice"_s, u"c"_s, u"offer"_s, c.envelope));
        EXPECT_EQ(error.localizedText(), l10n::text(c.key)) << c.name;
        EXPECT_EQ(error.kind(), DhError::Kind::Keys) << c.name;
    }
    EXPECT_EQ(expectDhError(alice.dh->encodeCall(QString(), u"bob"_s, u"c"_s, u"offer"_s, kSdp)).localizedText(),
              l10n::text("s158"));

    // Without the unlocked own key a sealed signal cannot be opened.
    bob.reopen();
    EXPECT_EQ(expectDhError(bob.dh->decodeCall(kDhChat, u"alice"_s, u"c"_s, u"offer"_s, sealed)).localizedText(),
              l10n::text("s160"));
}

TEST_F(DhAttachments, AFileTravelsEndToEndInADhChat) {
    pairUp(true);
    QByteArray plain(120000, '\0');
    // The pattern repeats every 253 bytes, which does not divide a power of two. Byte 253 is 0
    // again but byte 256 is 3, so a block of 256 bytes that is lost, doubled or swapped changes
    // the content and fails the final comparison.
    for (qsizetype i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i % 253);
    const PreparedFile prepared =
        await(prepareFile(plain, kDhChat, true, u"C:\\docs\\report.pdf"_s, u"bob"_s, u"alice"_s, kServer));
    const QString id = QString::fromStdString(prepared.descriptor().at("id").get<std::string>());
    const MessagePipeline pipeline = await(alice.dh->outgoing(u"bob"_s, {}, kDhChat));
    // The attachment id and the upload are queued together with the message, so the one flush
    // delivers both.
    await(alice.client->enqueue(u"bob"_s,
                                MessageDraft(utf8Bytes(jsonText(prepared.descriptor())),
                                             QString::fromLatin1(attachment_keys::kFileContentType)),
                                pipeline, kDhChat, id, prepared.upload()));
    await(alice.client->flush());

    const ordered_json message = bob.receiveLast();
    const ordered_json descriptor = parseFile(await(bob.dh->decodeFile(message)), true, id);
    // The directory part of the Windows path given to prepareFile must not reach the receiver.
    EXPECT_EQ(descriptor.at("name"), "report.pdf");
    // The server's own rule decides who may download: the members of the chat
    // the attachment was sent to, which the message must name.
    EXPECT_EQ(message.at("attachment_id"), id.toStdString());
    const QString path = u"/api/v1/attachments?id="_s + id;
    const ordered_json info = await(bob.transport->request(u"GET"_s, path, {}));
    for (const char* key : {"size", "sha256", "encrypted"}) EXPECT_EQ(info.at(key), descriptor.at(key)) << key;
    EXPECT_EQ(info.at("encrypted"), true);
    EXPECT_EQ(info.at("chat_id"), message.at("chat_id"));
    // carol is signed in but no member of the chat. She gets the same status as for something that
    // does not exist.
    test::DhAccount carol(server, u"carol"_s);
    EXPECT_EQ(test::outcomeOf(carol.transport->request(u"GET"_s, path, {})).status, 404);
    const qint64 size = info.at("size").get<qint64>();
    QByteArray downloaded;
    // Without an index the path returns the metadata, with one it returns a piece. Pieces are
    // appended as they come, so they must be asked for in rising order from 0; the loop ends once
    // they add up to the size the server reported.
    for (int index = 0; downloaded.size() < size; ++index) {
        const ordered_json piece =
            await(bob.transport->request(u"GET"_s, path + u"&index="_s + QString::number(index), {}));
        downloaded += fromBase64(QString::fromStdString(piece.at("data").get<std::string>()));
    }
    EXPECT_EQ(await(openFileAttachment(downloaded, descriptor, kDhChat, u"bob"_s, u"alice"_s, kServer)), plain);
}

}  // namespace
}  // namespace tarvo
