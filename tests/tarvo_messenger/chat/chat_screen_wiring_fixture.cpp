/*
 * Backs the wiring tests with a host and a speaker that record what they are asked, and with a
 * fixture that shows alice's chat screen in a window against the fake server. A test calls
 * makeScreen first, because createChat, refresh and the helpers that write as bob all go through
 * the screen it creates. Those helpers put bob's messages straight into the server's state under
 * its lock, without a request. The screen learns of them in a later refresh cycle, so a test
 * writes, refreshes and then looks.
 */
#include "tests/tarvo_messenger/chat/chat_screen_wiring_fixture.h"

#include <QTest>
#include <QVBoxLayout>
#include <string_view>

#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/server_identity.h"
#include "tests/support/async.h"
#include "tests/support/fake_attachments.h"
#include "tests/support/fake_history_service.h"
#include "tests/support/fake_message_service.h"

namespace tarvo::test {

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// The host methods below are plain functions that return this finished task, so what they record
// is already in place when the call returns, awaited or not.
QCoro::Task<void> done() {
    co_return;
}

// The one answer to every question about notifications. It is fixed: after disableNotifications,
// notificationState still reports them as enabled, so a test has to look at the disabled counter
// instead.
QCoro::Task<json> hostState() {
    co_return json{{"permission", "granted"}, {"enabled", true}};
}

}  // namespace

QCoro::Task<void> ToastHost::minimize() {
    ++minimized;
    return done();
}

QCoro::Task<void> ToastHost::quit() {
    ++quits;
    return done();
}

QCoro::Task<void> ToastHost::openAgentStore() {
    return done();
}

QCoro::Task<TextMap> ToastHost::clientContext() {
    co_return TextMap{};
}

QCoro::Task<json> ToastHost::notificationState() {
    return hostState();
}

QCoro::Task<json> ToastHost::enableNotifications() {
    return hostState();
}

QCoro::Task<void> ToastHost::disableNotifications() {
    ++disabled;
    return done();
}

// The callback is dropped and never called; the caller gets nothing but the returned state.
QCoro::Task<json> ToastHost::activateNotifications(QString, std::function<void(bool)>) {
    return hostState();
}

// Just the tag is kept, in call order; the texts of the toast are not recorded.
QCoro::Task<void> ToastHost::showNotification(QString tag, TextMap) {
    shown << tag;
    return done();
}

QCoro::Task<void> ToastHost::incomingCall(QString) {
    return done();
}

QCoro::Task<void> ToastHost::dismissCall() {
    return done();
}

QCoro::Task<std::optional<ClipboardFile>> ToastHost::clipboardFile() {
    co_return std::nullopt;
}

QCoro::Task<void> ToastHost::openAttachment(QByteArray bytes, QString name) {
    opened.append({bytes, name});
    return done();
}

void ToastHost::setFocused(bool focused) {
    // Set before the signal, so a slot that asks focused() already gets the new value. The signal
    // goes out even if the value did not change.
    inFront = focused;
    Q_EMIT focusedChanged(focused);
}

// Reports playing at once and never reports an end, and pause() emits nothing, so listeners stay
// in the playing state after the first call.
QCoro::Task<void> WiringSpeaker::play(QByteArray wav, qint64) {
    played.append(wav);
    Q_EMIT playingChanged(true);
    return done();
}

QCoro::Task<void> WiringSpeaker::pause() {
    return done();
}

ChatScreenWiringTest::ChatScreenWiringTest() {
    server.addSignedInUser("bob");
}

ChatScreenWiringTest::~ChatScreenWiringTest() {
    // The screen is a child of the window and goes with it, while the account and the fixture's
    // members still exist. A test that deletes the window itself must set it to null, or it would
    // be deleted twice here.
    delete window;
    account.reset();
}

ChatScreen& ChatScreenWiringTest::makeScreen(DesktopHost* desktop) {
    window = new QWidget;
    window->resize(1000, 700);
    account = signedInAccount(server.origin(), u"alice"_s, QString::fromStdString(token));
    ChatScreenServices services;
    services.secureStore = &store;
    services.host = desktop;
    // The parent owns the speaker; the fixture keeps a plain pointer for the checks. It stays null
    // until the screen asks for a player, so tests must check it before use.
    services.audioPlayer = [this](QObject* parent) -> AudioPlayer* {
        speaker = new WiringSpeaker(parent);
        return speaker;
    };
    // Return alone sends, while Shift+Return does not match.
    services.sendKey = [](int key, int, int, Qt::KeyboardModifiers modifiers) {
        return (key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier;
    };
    screen = new ChatScreen(account, services, window);
    // Reads the fixture's clock at each call, so a test can change the time after the screen is
    // built.
    screen->controller().setClock([this] { return clock; });
    (new QVBoxLayout(window))->addWidget(screen);
    window->show();
    // The loop is not started here; only becoming active starts a cycle. A send
    // during it would join it rather than start its own, so let it end first.
    (void)QTest::qWaitForWindowActive(window, 2000);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !screen->controller().state().refreshing; }, 10000));
    return *screen;
}

// Each call takes a new id, so two calls make two separate chats with bob. The result is the
// directory key the other helpers take, not the chat id; they look that up through entry(key).
QString ChatScreenWiringTest::createChat(const QString& mode) {
    DirectoryController& directory = screen->controller().directory();
    const QString chatId = DirectoryController::newId();
    return await(directory.createChat(chatId, u"bob"_s, mode, QString()));
}

void ChatScreenWiringTest::bobWrites(const QString& key) {
    const std::string chatId = screen->controller().directory().entry(key).chatId.toStdString();
    server.withLock([&] {
        // The body is "hello" in base64. The client_message_id is the same on every call.
        messages->send("bob", {{"sender_id", "bob"},
                               {"recipient_id", "alice"},
                               {"chat_id", chatId},
                               {"client_message_id", "0123456789abcdef0123456789abcdef"},
                               {"content",
                                {{"version", 1},
                                 {"content_type", "text/plain; charset=utf-8"},
                                 {"body", "aGVsbG8="},
                                 {"transforms", json::array()}}}});
    });
}

void ChatScreenWiringTest::bobSendsAttachment(const QString& key, const PreparedAttachment& prepared,
                                              const char* contentType) {
    const std::string chatId = screen->controller().directory().entry(key).chatId.toStdString();
    const json& descriptor = prepared.descriptor();
    const std::string id = descriptor.at("id").get<std::string>();
    // The prepared upload carries its data as base64, but the server holds the raw bytes, so the
    // size below counts decoded bytes: "aGVsbG8=" would count as 5, not 8.
    const QByteArray stored = fromBase64(fromStd(prepared.upload().at("data").get<std::string>()));
    server.withLock([&] {
        FakeAttachments::Upload upload;
        upload.owner = "bob";
        upload.chatId = chatId;
        // Files are uploaded with their kind; voice notes with none.
        if (contentType == std::string_view(attachment_keys::kFileContentType)) upload.kind = "file";
        upload.size = stored.size();
        upload.sha256 = descriptor.at("sha256").get<std::string>();
        upload.received = stored;
        // The upload and the message that names it are added under one lock, so no request can see
        // the message without its attachment. The descriptor's id serves as upload id,
        // attachment_id and client_message_id.
        server.attachments().hold(id, upload);
        messages->send("bob", {{"sender_id", "bob"},
                               {"recipient_id", "alice"},
                               {"chat_id", chatId},
                               {"client_message_id", id},
                               {"attachment_id", id},
                               {"content",
                                {{"version", 1},
                                 {"content_type", contentType},
                                 {"body", toStd(toBase64(jsonBytes(descriptor)))},
                                 {"transforms", json::array()}}}});
    });
}

QString ChatScreenWiringTest::identity() const {
    return serverIdentity(server.origin());
}

// Returns when the cycle has ended. Widgets may still follow later, which is why the tests go on
// to wait for their bubbles.
void ChatScreenWiringTest::refresh() {
    await(screen->controller().refreshOnce());
}

}  // namespace tarvo::test
