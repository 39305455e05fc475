/*
 * Builds two scrollable pages of message bubbles out of hand-written message records. The account
 * is set up first: its client is loaded, one cloud chat is saved in the directory module, and then
 * the DhController is made on the same client. The page builder points a base context at that
 * controller, varies copies of it for single samples and stacks the bubbles in one column. The
 * context holds a plain pointer to the controller, so the account must outlive the returned page.
 */
#include "tests/screenshots/bubble_samples.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QScrollArea>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/bubbles/message_bubble.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tarvo_messenger/voice/missing_audio_devices.h"
#include "tarvo_messenger/voice/voice_bubble_view.h"
#include "tests/support/async.h"
#include "tests/support/memory_account_storage.h"

namespace tarvo::screenshots {

using nlohmann::ordered_json;

// The directory record below and the file and voice messages carry this same id; change one and
// those messages name a chat the account does not have.
constexpr char kFileChat[] = "22222222222222222222222222222222";

class BubbleAccount {
public:
    BubbleAccount()
        : transport(QStringLiteral("https://chat.example.org"), QStringLiteral("token")),
          client(storage, transport, QStringLiteral("bob")) {
        test::await(client.load());
        // One cloud chat with alice, for the file message.
        const ordered_json record{
            {"id", kFileChat}, {"type", "direct"}, {"mode", "cloud"}, {"creator_id", "alice"}, {"peer_id", "bob"}};
        test::await(
            client.saveModuleState(QStringLiteral("directory-v1"), ordered_json{{"chats", {{kFileChat, record}}}}));
        dh = std::make_unique<DhController>(client, transport);
    }

    // Declaration order matters: storage and transport are built before the client that takes
    // them, and dh, declared last, is destroyed before the client and transport it was made with.
    test::MemoryAccountStorage storage;
    ApiTransport transport;
    ReliableClient client;
    std::unique_ptr<DhController> dh;
};

std::shared_ptr<BubbleAccount> makeBubbleAccount() {
    return std::make_shared<BubbleAccount>();
}

namespace {

// Shared by both parts and never reset, so no two messages in a run get the same id or sequence.
int counter = 0;

// The ids are the counter padded on the left to a fixed length: the first message gets 63 times c
// and then 1 as its id, and 31 zeros and then 1 as its client id. The body is base64-encoded here,
// so callers pass plain bytes.
ordered_json message(const char* from, const char* to, const QByteArray& body, const char* type) {
    ++counter;
    return ordered_json{{"id", QStringLiteral("%1").arg(counter, 64, 10, QChar(u'c')).toStdString()},
                        {"sequence", counter},
                        {"client_message_id", QStringLiteral("%1").arg(counter, 32, 10, QChar(u'0')).toStdString()},
                        {"sender_id", from},
                        {"recipient_id", to},
                        {"chat_id", ""},
                        {"content",
                         {{"version", 1},
                          {"content_type", type},
                          {"body", toStd(toBase64(body))},
                          {"transforms", ordered_json::array()}}}};
}

// The picture travels inside the link as a data URI, so the post needs no network to show it.
QString pictureUri() {
    QImage image(240, 120, QImage::Format_RGB32);
    image.fill(QColor(0x5b, 0x8d, 0xc9));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

}  // namespace

// Part 0 gives the first page and any other value the second. The returned scroll area has no
// parent, so the caller has to take ownership.
QWidget* bubbleSamples(BubbleAccount& account, int part) {
    BubbleContext base;
    base.dh = account.dh.get();
    base.onReport = [] {};
    base.onBlock = [] {};
    base.onReply = [] {};
    base.autoImages = true;

    // For messages sent by bob, the account's own user: no block action.
    BubbleContext own = base;
    own.onBlock = nullptr;

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("page"));
    auto* column = new QVBoxLayout(content);
    // The context comes in by value, so a caller's copy stays usable for the next sample. The
    // layout makes the bubble a child of the page; the pointer is returned for hover.
    const auto add = [&](BubbleContext context, const ordered_json& m) {
        auto* bubble = new MessageBubble(std::move(context), m);
        column->addWidget(bubble);
        return bubble;
    };
    // The pointer rests on a bubble: its tools show beside it.
    const auto hover = [](MessageBubble* bubble) {
        // sendEvent delivers before it returns, so the event can live on the stack.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(bubble, &enter);
    };

    if (part == 0) {
        hover(add(base, message("alice", "bob",
                                "Hi Bob! Add me: https://tarvohalden.app/action/contact?username=alice&name=Alice",
                                "text/plain")));
        const QString post =
            QStringLiteral(
                "## Release notes\n\nThe **new** build is *out*. See [the notes](https://example.com/notes) "
                "or reply to [↪ Alice](#tarvo-message-1).\n\n- faster sync\n- ~~old bug~~ fixed\n\n![chart](") +
            pictureUri() + QStringLiteral(")\n\n[video](https://media.example.com/demo.mp4)");
        BubbleContext own = base;
        own.onBlock = nullptr;
        add(own, message("bob", "alice", post.toUtf8(), "text/markdown; charset=utf-8"));

        ordered_json bot = message("helper", "bob", "I can summarise this chat for you.", "text/plain");
        // Bot messages are ordinary records plus this field; the label shown for the sender comes
        // from the context.
        bot["bot_id"] = "helper";
        BubbleContext labelled = base;
        labelled.senderLabel = QStringLiteral("Helper");
        add(labelled, bot);
        BubbleContext wide = base;
        wide.wide = true;
        wide.senderLabel = QStringLiteral("Tarvo News");
        hover(add(wide, message("news", "bob", "A channel post spans the whole width of the conversation pane.",
                                "text/plain")));
    } else {
        const QByteArray descriptor =
            R"({"version":1,"id":"fedcba9876543210fedcba9876543210","mime":"application/octet-stream","name":"quarterly-report.pdf","encrypted":false,"size":254321,"sha256":"0000000000000000000000000000000000000000000000000000000000000000"})";
        // The body is the descriptor itself, and attachment_id repeats the id inside it.
        ordered_json file = message("alice", "bob", descriptor, "application/vnd.tarvo.file+json");
        file["attachment_id"] = "fedcba9876543210fedcba9876543210";
        file["chat_id"] = kFileChat;
        BubbleContext withOpen = base;
        withOpen.openAttachment = [](QByteArray, QString) -> QCoro::Task<void> { co_return; };
        add(withOpen, file);

        const QByteArray voiceDescriptor =
            R"({"version":1,"id":"abcdefabcdefabcdefabcdefabcdefab","mime":"audio/wav","duration_ms":65000,"encrypted":false,"size":2080044,"sha256":"0000000000000000000000000000000000000000000000000000000000000000"})";
        ordered_json voice = message("alice", "bob", voiceDescriptor, "application/vnd.tarvo.voice+json");
        voice["attachment_id"] = "abcdefabcdefabcdefabcdefabcdefab";
        voice["chat_id"] = kFileChat;
        BubbleContext withVoice = base;
        // The bubble keeps this callback after the function returns, so base is captured by value.
        // 65000 ms in the descriptor is a clip of 1:05.
        withVoice.voicePlayer = [base](const ordered_json& m, QWidget* parent) -> QWidget* {
            return new VoiceBubbleView(
                base, m, [](QObject* owner) -> AudioPlayer* { return new MissingAudioPlayer(owner); }, parent);
        };
        add(withVoice, voice);
        add(base,
            message("alice", "bob",
                    R"({"latitude":52.52,"longitude":13.405,"accuracy_m":12.6,"captured_at":"2024-05-01T12:00:00Z"})",
                    "text/plain; format=tarvo-location-v1"));
        ordered_json removed = message("alice", "bob", "x", "text/plain");
        removed["moderated"] = true;
        add(base, removed);
        ordered_json pending = message("bob", "alice", "On my way", "text/plain");
        // A message the server has not numbered yet has no sequence.
        pending.erase("sequence");
        add(own, pending);
        ordered_json broken = message("alice", "bob", "x", "text/plain");
        // An incomplete record, to show the bubble for a message that lacks a field the others
        // have.
        broken.erase("client_message_id");
        add(base, broken);
    }
    // Takes the spare height, so the bubbles stay at the top instead of spreading out.
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    // Lets the page follow the width of the scroll area, so that the bubbles wrap to the window.
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return scroll;
}

}  // namespace tarvo::screenshots
