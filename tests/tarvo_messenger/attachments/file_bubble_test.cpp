/*
 * Exercises the file bubble from end to end: alice prepares, uploads and sends a file through the
 * real pipeline, and a controller is built on the message bob stored. The controller first opens
 * the descriptor, then view, save and openExternally fetch the record and the pieces and pass the
 * bytes to callbacks that record them. Work runs asynchronously, so a test calls settle after an
 * action before it reads the state. Downloads are judged by counting piece requests at the fake
 * server, and some tests script wrong answers or alter the message to reach the failure states.
 */
#include "tarvo_messenger/attachments/file_bubble_controller.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "engine/method_channels.h"
#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "tarvo_messenger/attachments/file_bubble_view.h"
#include "tarvo_messenger/attachments/file_rules.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/server_identity.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"
#include "tests/tarvo_messenger/posts/picture_samples.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using test::await;
using test::kDhChat;

const QString kCloudChat = u"22222222222222222222222222222222"_s;
const QString kOtpChat = u"33333333333333333333333333333333"_s;

// Sizes have one decimal and change unit at exactly 1,048,576 bytes. One byte less is 1023.999 KB,
// which rounds to "1024.0 KB" and is not moved up to MB.
TEST(FileRules, SizesAndQuestions) {
    struct Case {
        qint64 bytes;
        QString text;
    };
    for (const Case& c : std::vector<Case>{{0, u"0.0 KB"_s},
                                           {1, u"0.0 KB"_s},
                                           {1536, u"1.5 KB"_s},
                                           {1048575, u"1024.0 KB"_s},
                                           {1048576, u"1.0 MB"_s}}) {
        EXPECT_EQ(fileSize(c.bytes), c.text) << c.bytes;
    }
    // The warning depends on two things: a cloud chat, or an unknown mode, needs none unless the
    // content itself is sealed, while the other two modes need it even for unsealed content.
    EXPECT_FALSE(needsExportWarning(ChatMode::Cloud, false));
    EXPECT_FALSE(needsExportWarning(std::nullopt, false));
    EXPECT_TRUE(needsExportWarning(ChatMode::Cloud, true));
    EXPECT_TRUE(needsExportWarning(ChatMode::Dh, false));
    EXPECT_TRUE(needsExportWarning(ChatMode::Otp, false));
    // The extension is matched without regard to case and needs its dot, so a file simply called
    // "png" is no picture.
    EXPECT_TRUE(isPictureName(u"A.JPG"_s));
    EXPECT_TRUE(isPictureName(u"b.webp"_s));
    EXPECT_FALSE(isPictureName(u"c.gif"_s));
    EXPECT_FALSE(isPictureName(u"png"_s));
}

// Notes the question before answering it, so the list also shows questions that were declined.
QCoro::Task<bool> answer(bool yes, QList<bool>* asked, bool sealed) {
    asked->append(sealed);
    co_return yes;
}
QCoro::Task<void> keep(QByteArray bytes, QString name, QList<std::pair<QByteArray, QString>>* into) {
    into->append({bytes, name});
    co_return;
}
QCoro::Task<void> openNothing(QByteArray, QString) {
    co_return;
}
// The co_return after the throw is never reached, but it makes this a coroutine. The exception is
// therefore kept in the task and surfaces when the controller awaits it, not at the call.
QCoro::Task<void> noApp(QByteArray, QString) {
    throw ChannelException(u"co.tarvo/files"_s, u"no_app"_s, u"none"_s);
    co_return;
}

// alice sends bob files; bob's bubble is under test.
class FileBubble : public test::DhFixture {
protected:
    FileBubble() {
        pairUp(true);
        addDirectChats({{kCloudChat, "cloud"}, {kOtpChat, "otp"}});
    }

    // alice uploads and sends a file; bob's stored message.
    ordered_json sendFile(const QByteArray& bytes, const QString& name, const QString& chatId) {
        // Sealing follows from the chat alone: the fixture's dh chat gets sealed files, other
        // chats plain ones.
        const bool sealed = chatId == kDhChat;
        const PreparedFile prepared =
            await(prepareFile(bytes, chatId, sealed, name, u"bob"_s, u"alice"_s, serverIdentity()));
        const MessagePipeline pipeline = await(alice.dh->outgoing(u"bob"_s, {}, chatId));
        // The id made by prepareFile is passed on to the queue together with the upload, so no
        // second id is generated for the same file.
        const QString id = fromStd(prepared.descriptor().at("id").get<std::string>());
        await(alice.client->enqueue(u"bob"_s,
                                    MessageDraft(utf8Bytes(jsonText(prepared.descriptor())),
                                                 QString::fromLatin1(attachment_keys::kFileContentType)),
                                    pipeline, chatId, id, prepared.upload()));
        await(alice.client->flush());
        return bob.receiveLast();
    }
    QString serverIdentity() const;

    // Builds the controller, refreshes it and waits, so the descriptor has normally been opened or
    // refused by the time it is returned. The callbacks capture the fixture, so the controller
    // must not outlive it. With canOpen false the open callback stays empty, which is how a
    // platform without external opening is represented.
    std::unique_ptr<FileBubbleController> bubble(const ordered_json& message, bool autoImages = false,
                                                 bool canOpen = true) {
        FileActions actions;
        actions.confirmExport = [this](bool sealed, bool, std::optional<ChatMode> mode) {
            // The value noted is the outcome of needsExportWarning, not the raw sealed flag. An
            // unsealed file in a dh chat would be noted as true, and a cloud file as false.
            return answer(confirm, &asked, needsExportWarning(mode, sealed));
        };
        actions.save = [this](QByteArray b, QString n) { return keep(std::move(b), std::move(n), &saved); };
        if (canOpen)
            actions.open = [this](QByteArray b, QString n) { return keep(std::move(b), std::move(n), &opened); };
        auto made = std::make_unique<FileBubbleController>(*bob.dh, actions, autoImages, message);
        made->refresh();
        settle(*made);
        return made;
    }
    // Runs queued work until the bubble is idle.
    static void settle(const FileBubbleController& c) {
        // Waits at most 200 rounds of 5 ms, about one second, and then returns without a failure,
        // leaving the caller's own checks to fail. The sleep comes before the test of the state
        // because an action that is still queued would otherwise look idle.
        for (int i = 0; i < 200; ++i) {
            await(test::sleepFor(5ms));
            if (c.state().descriptor != FileBubbleState::Descriptor::Opening && !c.state().busy) return;
        }
    }
    std::size_t pieceRequests() {
        std::size_t n = 0;
        // The record and the pieces are requested from the same path; a piece request is told
        // apart by its index parameter.
        for (const auto& r : server.requestsTo("/api/v1/attachments")) n += r.query("index").has_value();
        return n;
    }

    bool confirm = true;
    QList<bool> asked;
    QList<std::pair<QByteArray, QString>> saved;
    QList<std::pair<QByteArray, QString>> opened;
};

QString FileBubble::serverIdentity() const {
    return tarvo::serverIdentity(alice.transport->origin());
}

TEST_F(FileBubble, SealedFileShowsItsPlainSizeAndSavesAfterAsking) {
    const ordered_json message = sendFile("x", u"one.txt"_s, kDhChat);
    auto c = bubble(message);
    ASSERT_EQ(c->state().descriptor, FileBubbleState::Descriptor::Ready);
    EXPECT_EQ(c->state().name, u"one.txt"_s);
    EXPECT_EQ(fileSize(c->state().displaySize), u"0.0 KB"_s);  // 17 stored bytes, 1 plain

    confirm = false;  // cancelled: nothing fetched, no error
    c->save();
    settle(*c);
    // One question was put, with a warning because the chat is a dh chat, and the refusal ended
    // the save before any download.
    EXPECT_EQ(asked, QList<bool>{true});
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(c->state().error.isEmpty());
    EXPECT_EQ(pieceRequests(), 0u);

    confirm = true;
    c->save();
    settle(*c);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].first, QByteArray("x"));
    EXPECT_EQ(saved[0].second, u"one.txt"_s);
    c->openExternally();  // bytes are kept: no second download
    settle(*c);
    EXPECT_EQ(opened.size(), 1);
    // Saving and opening together cost a single piece, because the second action used the bytes
    // kept from the first.
    EXPECT_EQ(pieceRequests(), 1u);
}

// The file's actions share a line where the bubble has room and wrap onto
// more lines in a narrow one, each whole and inside the bubble.
TEST_F(FileBubble, ActionsWrapInsideANarrowBubble) {
    BubbleContext context;
    context.dh = bob.dh.get();
    context.openAttachment = openNothing;
    QWidget host;
    // The view and its layout belong to the host, which is on the stack and deletes them at the
    // end of the test.
    auto* view = new FileBubbleView(context, sendFile("x", u"notes.txt"_s, kCloudChat), false, &host);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // The stretch takes up the spare height, so the view is not pulled to the full 400 pixels.
    layout->addStretch(1);
    host.resize(600, 400);
    host.show();
    settle(view->controller());
    auto* open = view->findChild<QPushButton*>(u"fileOpen"_s);
    auto* save = view->findChild<QPushButton*>(u"fileSave"_s);
    ASSERT_TRUE(open && save);
    ASSERT_TRUE(open->isVisible() && save->isVisible());
    // Too narrow for both buttons side by side, wide enough for either.
    const int narrow = open->sizeHint().width() + save->sizeHint().width();
    for (const int width : {600, narrow}) {
        SCOPED_TRACE(width);
        host.resize(width, 400);
        // Applies the new size at once. Without it the geometry read below could still be that of
        // the previous width.
        layout->activate();
        for (QPushButton* button : {open, save}) {
            SCOPED_TRACE(button->objectName().toStdString());
            EXPECT_TRUE(view->rect().contains(button->geometry()));
            // A button at its hinted width has been neither squeezed to fit nor stretched to fill
            // the line.
            EXPECT_EQ(button->width(), button->sizeHint().width());
        }
        if (width == narrow) {
            EXPECT_EQ(save->x(), open->x());
            // bottom() is the last pixel row inside the first button, so a greater y means the two
            // do not overlap.
            EXPECT_GT(save->y(), open->geometry().bottom());
        } else {
            EXPECT_EQ(save->y(), open->y());
        }
    }
}

TEST_F(FileBubble, CloudFileIsExportedWithoutAQuestionAndViewingNeverAsks) {
    const QByteArray bytes(49153, 'b');
    auto c = bubble(sendFile(bytes, u"data.bin"_s, kCloudChat));
    c->view();
    settle(*c);
    EXPECT_EQ(c->state().bytes, bytes);
    EXPECT_EQ(pieceRequests(), 2u);  // 49,152 and 1
    c->save();
    settle(*c);
    // The list would hold two entries if view had asked as well; its single entry comes from save.
    EXPECT_EQ(asked, QList<bool>{false});  // asked through the rule, which says no question
    EXPECT_EQ(saved.size(), 1);
}

TEST_F(FileBubble, ServerAnswersThatDoNotMatchTheDescriptor) {
    const ordered_json message = sendFile(QByteArray(10, 'z'), u"z.txt"_s, kCloudChat);
    const ordered_json descriptor =
        parseJson(decodeUtf8(fromBase64(fromStd(message.at("content").at("body").get<std::string>()))));
    // This record agrees with the descriptor in every field it has. The first two cases change one
    // field of it, and the last three leave it intact so that the refusal must come from the
    // piece.
    ordered_json record{{"id", descriptor.at("id")},     {"chat_id", kCloudChat.toStdString()}, {"kind", "file"},
                        {"size", descriptor.at("size")}, {"sha256", descriptor.at("sha256")},   {"encrypted", false}};
    auto c = bubble(message);
    const std::string path = "/api/v1/attachments";
    struct Case {
        const char* name;
        ordered_json recordAnswer;
        std::optional<ordered_json> pieceAnswer;
    };
    ordered_json sealedRecord = record;
    sealedRecord["encrypted"] = true;
    ordered_json otherChat = record;
    otherChat["chat_id"] = std::string(32, 'f');
    const std::vector<Case> cases = {
        {"encrypted differs", sealedRecord, std::nullopt},
        {"other chat", otherChat, std::nullopt},
        {"other chunk", record, ordered_json{{"index", 1}, {"data", "enp6enp6enp6eg=="}}},
        {"short chunk", record, ordered_json{{"index", 0}, {"data", "eno="}}},
        {"wrong bytes", record, ordered_json{{"index", 0}, {"data", "eXl5eXl5eXl5eQ=="}}},
    };
    std::size_t pieces = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Scripted answers are used up in order: the record first, then the piece where the case
        // has one. The server answers by itself again once they are gone.
        server.script("GET", path, test::FakeResponse::json(k.recordAnswer));
        if (k.pieceAnswer) server.script("GET", path, test::FakeResponse::json(*k.pieceAnswer));
        c->view();
        settle(*c);
        EXPECT_EQ(c->state().error, l10n::tr("file_error"));
        EXPECT_TRUE(c->state().bytes.isEmpty());
        // A failed download leaves the descriptor ready, so the action can be repeated on the same
        // controller, as the next round and the final view do.
        EXPECT_EQ(c->state().descriptor, FileBubbleState::Descriptor::Ready);
        pieces += k.pieceAnswer ? 1 : 0;
        EXPECT_EQ(pieceRequests(), pieces);  // a refused record stops before any piece
    }
    c->view();  // the same action again, with the server's own answers
    settle(*c);
    EXPECT_TRUE(c->state().error.isEmpty());
    EXPECT_EQ(c->state().bytes, QByteArray(10, 'z'));
}

TEST_F(FileBubble, NoApplicationAndOtpChats) {
    auto c = bubble(sendFile("abc", u"a.txt"_s, kCloudChat), false, true);
    FileActions failing;
    failing.confirmExport = [this](bool s, bool, std::optional<ChatMode>) { return answer(true, &asked, s); };
    failing.save = [this](QByteArray b, QString n) { return keep(std::move(b), std::move(n), &saved); };
    failing.open = noApp;
    // Built by hand because the bubble helper has no way to pass in an open callback that throws;
    // refresh and settle then repeat what the helper does.
    FileBubbleController noApps(*bob.dh, failing, false, sendFile("abc", u"b.txt"_s, kCloudChat));
    noApps.refresh();
    settle(noApps);
    noApps.openExternally();
    settle(noApps);
    EXPECT_EQ(noApps.state().error, l10n::tr("file_no_app"));

    EXPECT_FALSE(bubble(sendFile("abc", u"c.txt"_s, kCloudChat), false, false)->canOpenExternally());
}

TEST_F(FileBubble, PicturesLoadByThemselvesOnlyWhenAllowed) {
    const QByteArray picture = test::pictures::realPng(4, 3);
    // The bytes are a PNG under a JPG name, and further down the same bytes are called anim.gif.
    // Loading is decided by the name, not by the content.
    auto automatic = bubble(sendFile(picture, u"photo.JPG"_s, kCloudChat), true);
    settle(*automatic);
    EXPECT_EQ(automatic->state().bytes, picture);
    EXPECT_TRUE(automatic->state().picture);
    automatic->refresh();  // same key: no second download
    settle(*automatic);
    EXPECT_EQ(pieceRequests(), 1u);

    auto gif = bubble(sendFile(picture, u"anim.gif"_s, kCloudChat), true);
    settle(*gif);
    auto manual = bubble(sendFile(picture, u"photo.png"_s, kCloudChat), false);
    settle(*manual);
    EXPECT_TRUE(gif->state().bytes.isEmpty());
    EXPECT_TRUE(manual->state().bytes.isEmpty());
    // Still the one request of the first bubble: neither the gif nor the picture with automatic
    // loading off has fetched anything.
    EXPECT_EQ(pieceRequests(), 1u);
}

TEST_F(FileBubble, DescriptorFailures) {
    ordered_json otp = sendFile("abc", u"a.txt"_s, kCloudChat);
    // The file was sent properly in the cloud chat; moving the stored message to the otp chat is
    // enough to make its descriptor fail.
    otp["chat_id"] = kOtpChat.toStdString();
    auto c = bubble(otp);
    EXPECT_EQ(c->state().descriptor, FileBubbleState::Descriptor::Failed);
    EXPECT_EQ(c->state().descriptorError, l10n::tr("file_error"));
    EXPECT_FALSE(c->state().keyStep);

    ordered_json badKey = sendFile("abc", u"k.txt"_s, kCloudChat);
    // The message body is the descriptor's JSON in base64. It is unpacked, altered in its sealing
    // fields and packed the same way again, so the rest of the message stays as it was sent.
    ordered_json descriptor = parseJson(decodeUtf8(fromBase64(fromStd(badKey["content"]["body"].get<std::string>()))));
    descriptor["encrypted"] = true;
    descriptor["key"] = "AAAA";
    badKey["content"]["body"] = toStd(toBase64(jsonBytes(descriptor)));
    EXPECT_EQ(bubble(badKey)->state().descriptor, FileBubbleState::Descriptor::Failed);
}

}  // namespace
}  // namespace tarvo
