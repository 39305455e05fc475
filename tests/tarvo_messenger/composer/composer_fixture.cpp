/*
 * Supplies the shared setup of the composer tests: a server with chats between alice and bob,
 * alice's services, and a platform that answers from fields a test fills in. The constructor
 * prepares chats, directory and drafts but no composer; makeComposer builds one for a given chat
 * and records its signals. Text then goes in through setText, and results are read from the
 * outbox, the draft store or bob's side.
 */
#include "tests/tarvo_messenger/composer/composer_fixture.h"

#include <QCoroTask>

#include <gtest/gtest.h>
#include "message_pipeline/async/failed_task.h"

#include <QTest>

#include "tests/support/async.h"
#include "tests/support/fake_chats.h"

namespace tarvo::test {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace {

// The sender and the bytes are taken by value, so they stay alive in the coroutine while the send
// is suspended. A failure goes to the pointer instead of the caller, so that target must outlive
// the task.
QCoro::Task<void> runVoice(VoiceSender send, QByteArray wav, std::exception_ptr* failure) {
    try {
        co_await send(wav);
    } catch (const std::exception&) {
        *failure = std::current_exception();
    }
}

// Wraps a value that is already known in a task, so the fakes can meet an asynchronous interface
// without waiting.
template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

}  // namespace

QCoro::Task<std::optional<OutgoingChoice>> FakeComposerPlatform::chooseOutgoing(OutgoingPreview preview) {
    previews.append(preview);
    std::optional<OutgoingChoice> choice;
    // Each call uses up one prepared choice, in order. Once they run out the result is empty, as
    // if no choice had been made.
    if (!choices.empty()) {
        choice = choices.front();
        choices.pop_front();
    }
    return ready(choice);
}

QCoro::Task<std::optional<ComposerFile>> FakeComposerPlatform::openFile() {
    return ready(opened);
}

QCoro::Task<std::optional<ComposerFile>> FakeComposerPlatform::clipboardFile() {
    return ready(clipboard);
}

QCoro::Task<std::optional<QString>> FakeComposerPlatform::clipboardText() {
    return ready(clipboardTextValue);
}

QCoro::Task<std::optional<bool>> FakeComposerPlatform::confirmAttachment(AttachmentConfirmation) {
    ++confirmations;
    // Runs before the answer is handed back, so a test can change the composer while it is still
    // waiting on the question.
    if (duringConfirmation) duringConfirmation();
    return ready(confirmAnswer);
}

QCoro::Task<void> FakeComposerPlatform::recordVoice(VoiceSender send) {
    // The stored failure is not cleared between recordings; an earlier one stays visible.
    return runVoice(std::move(send), voiceWav, &voiceFailure);
}

QCoro::Task<std::optional<QString>> FakeComposerPlatform::pickEmoji() {
    return ready(emoji);
}

ComposerFile FakeComposerPlatform::file(qint64 size, std::optional<qint64> readSize, QString name) {
    // The stated size and the bytes read can differ: file(5, 0) reports 5 bytes and yields none.
    // Without a read size they match.
    const QByteArray bytes(readSize.value_or(size), 'x');
    return ComposerFile{std::move(name), size, [bytes] { return ready(bytes); }};
}

// A plain, visible format that tests can compare: author Bob, quote "q" and body "hi" without
// markdown give "> Bob: q [plain]", an empty line, then "hi".
QString testWrap(const ComposerQuote& quote, const QString& body, bool markdown) {
    return u"> "_s + quote.author + u": "_s + quote.text + (markdown ? u" [md]\n\n"_s : u" [plain]\n\n"_s) + body;
}

ComposerFixture::ComposerFixture() {
    server.withLock([this] {
        server.chats().addDirect(kComposerCloudChat.toStdString(), "alice", "bob", "cloud");
        server.chats().addDirect(kComposerOtpChat.toStdString(), "alice", "bob", "otp");
    });
    // Both accounts get the same records, so sender and receiver agree on each chat's mode.
    for (DhAccount* account : {&alice, &bob}) {
        account->setChatRecord(kComposerCloudChat, {{"id", kComposerCloudChat.toStdString()},
                                                    {"type", "direct"},
                                                    {"mode", "cloud"},
                                                    {"creator_id", "alice"},
                                                    {"peer_id", "bob"}});
        account->setChatRecord(kComposerOtpChat, {{"id", kComposerOtpChat.toStdString()},
                                                  {"type", "direct"},
                                                  {"mode", "otp"},
                                                  {"creator_id", "alice"},
                                                  {"peer_id", "bob"}});
    }
    directory = std::make_unique<DirectoryController>(*alice.client, *alice.transport);
    drafts = std::make_unique<LocalDrafts>(*alice.client, alice.transport->identityOrigin(), secure);
}

ComposerFixture::~ComposerFixture() {
    // The composer was built on references to the directory, drafts and platform, so it goes
    // first, whatever the order of the members.
    composer.reset();
}

void ComposerFixture::makeComposer(const QString& key, const QString& address) {
    // Replaces any earlier composer, but the recorded notices and statuses carry over; a test that
    // loops over chats has to clear them itself.
    ComposerServices services{*alice.client,
                              *alice.dh,
                              *alice.transport,
                              *directory,
                              *drafts,
                              platform,
                              [](int key, int composingStart, int, Qt::KeyboardModifiers modifiers) {
                                  // Decides which key press sends: Enter or Return, outside an
                                  // input method composition (start below zero) and without
                                  // modifiers. The keypad flag is ignored, so the keypad's Enter
                                  // counts, while Shift+Enter does not.
                                  return (key == Qt::Key_Return || key == Qt::Key_Enter) && composingStart < 0 &&
                                         (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier;
                              },
                              testWrap};
    composer = std::make_unique<ComposerController>(services, ChatKey::fromText(key), address);
    QObject::connect(composer.get(), &ComposerController::noticeRaised,
                     [this](const LocalizedText& text) { notices.append(text); });
    QObject::connect(composer.get(), &ComposerController::statusChanged,
                     [this](const LocalizedText& text) { statuses.append(text); });
    QObject::connect(composer.get(), &ComposerController::scrollRequested,
                     [this](const QString& id) { scrolled.append(id); });
    // Waits until the restore has succeeded or failed, so that text set by a test cannot race with
    // it. The failure case must end the wait too, since the drafts then never count as loaded.
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return composer->draftsLoaded() || composer->state().draftError.has_value(); }, 5000));
}

void ComposerFixture::setText(const QString& text) {
    // Puts the caret at the end with nothing selected, as after typing.
    composer->edit(text, int(text.size()), int(text.size()));
}

ordered_json ComposerFixture::deliver() {
    // The flush has to come first: until then the message is still in alice's outbox and bob has
    // nothing new to receive.
    await(alice.client->flush());
    return bob.receiveLast();
}

ordered_json ComposerFixture::outbox() const {
    return alice.client->snapshot().at("outbox");
}

ordered_json ComposerFixture::storedDrafts() {
    // Reads through the current drafts object, so a test that has swapped it sees the store of the
    // new one.
    return await(drafts->load());
}

}  // namespace tarvo::test
