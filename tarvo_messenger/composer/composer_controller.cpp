/*
 * Holds the state behind the message input: the open chat's text and selection, drafts, reply
 * quotes and Markdown flags per chat, and the flag that locks the input during a send. Methods
 * change m_state and the maps, then changed() derives the dependent fields and emits stateChanged.
 * Sends are coroutines that copy their input first and use a QPointer to notice that the
 * controller has gone. Text, files and voice notes all end in keys.outgoing() followed by
 * client.enqueue(). Drafts are loaded once after construction, and saving stays off until that
 * load has succeeded.
 */
#include "tarvo_messenger/composer/composer_controller.h"

#include <QCoroTask>
#include <QScopeGuard>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/failed_task.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/attachments/voice_note.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/pipeline/envelope_keys.h"
#include "message_pipeline/pipeline/preprocessors.h"
#include "tarvo_messenger/chat_tools/local_drafts.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/otp_controller.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;

constexpr char kPlainText[] = "text/plain; charset=utf-8";
constexpr char kMarkdownText[] = "text/markdown; charset=utf-8";
constexpr char kCloud[] = "cloud";
constexpr char kDh[] = "dh";
constexpr char kOtp[] = "otp";
// Quick sends finish within this time and show no pending bubble.
constexpr int kPendingDelayMs = 2000;
// Each changed edit restarts this delay, so drafts are saved after a pause in typing, not per key.
constexpr int kDraftDelayMs = 250;

// Stored draft members.
constexpr char kDraftText[] = "text";
// These names are the stored format: draftMap() writes them and restoreDrafts() looks for them, so
// a renamed one no longer matches drafts saved earlier.
constexpr char kDraftMarkdown[] = "markdown";
constexpr char kDraftReply[] = "reply";
constexpr char kQuoteSequence[] = "sequence";
constexpr char kQuoteAuthor[] = "author";
constexpr char kQuoteText[] = "text";

// The main type before ";", trimmed, in lower case, is "text/markdown".
bool markdownType(const QString& contentType) {
    return contentType.section(u';', 0, 0).trimmed().toLower() == u"text/markdown";
}

// Files and voice notes need one of these two modes; a chat in any other, such as otp, is refused.
bool attachable(const ChatEntry& entry) {
    return entry.mode == QLatin1StringView(kCloud) || entry.mode == QLatin1StringView(kDh);
}

ordered_json quoteJson(const ComposerQuote& quote) {
    ordered_json json = ordered_json::object();
    json[kQuoteSequence] = quote.sequence;
    json[kQuoteAuthor] = quote.author.toStdString();
    json[kQuoteText] = quote.text.toStdString();
    return json;
}

// Reads the members quoteJson() writes, so the two have to change together.
ComposerQuote quoteFromJson(const ordered_json& json) {
    return ComposerQuote{requireInt(json, kQuoteSequence), requireString(json, kQuoteAuthor),
                         requireString(json, kQuoteText)};
}

LocalizedText errorText(const Error& error) {
    // An error with a key can be translated; one without shows its plain message.
    if (!error.key().isEmpty()) return error.localizedText();
    return LocalizedText{error.message(), {}};
}

}  // namespace

TextInsertion insertAtSelection(const QString& text, int start, int end, const QString& inserted) {
    // One negative bound is enough to append at the end. Otherwise both are cut to the text's
    // length and put in order, so a selection made backwards works: "hello" with 4 and 1 and "XY"
    // inserted gives "hXYo", caret 3.
    if (start < 0 || end < 0) start = end = int(text.size());
    start = std::min(start, int(text.size()));
    end = std::min(end, int(text.size()));
    if (start > end) std::swap(start, end);
    QString result = text;
    result.replace(start, end - start, inserted);
    return {result, start + int(inserted.size())};
}

ComposerController::ComposerController(ComposerServices services, ChatKey chat, QString address, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
    m_preparationTimer = new QTimer(this);
    m_preparationTimer->setSingleShot(true);
    // Fires only if the send is still being prepared when the delay ends, because
    // preparationBusy(false) stops the timer.
    connect(m_preparationTimer, &QTimer::timeout, this, [this] {
        m_pendingVisible = true;
        changed();
    });
    m_draftTimer = new QTimer(this);
    m_draftTimer->setSingleShot(true);
    m_draftTimer->setInterval(kDraftDelayMs);
    connect(m_draftTimer, &QTimer::timeout, this, [this] { launch(this, persistDrafts(), {}); });
    // The chat opens with empty text, as no draft is loaded yet; restoreDrafts() fills it in later
    // if the user has typed nothing by then.
    openChat(std::move(chat), std::move(address));
    launch(this, restoreDrafts(), {});
}

ComposerController::~ComposerController() = default;

// The fields set here are overwritten on each call, so change what they come from, such as
// m_replies or m_markdownChats, and not the fields themselves.
void ComposerController::changed() {
    const QString key = m_openKey.text();
    m_state.open = !m_openKey.isEmpty();
    m_state.markdown = m_markdownChats.contains(key);
    m_state.reply = m_replies.contains(key) ? std::optional(m_replies.value(key)) : std::nullopt;
    // The bubble belongs to the chat the message was sent from: it is hidden while another chat is
    // open and shows again on return, if the send still runs.
    m_state.pendingVisible = m_pendingVisible && m_state.sending && m_sendingChat == m_openKey;
    m_state.pendingText = m_sendingText;
    Q_EMIT stateChanged(m_state);
}

void ComposerController::refreshEntry() {
    // All rights are cleared first, so a failing lookup leaves them off. Each later right includes
    // the one before it; a community can take files but no voice notes.
    m_state.canWrite = m_state.canAttach = m_state.canRecord = false;
    if (m_openKey.isEmpty()) return;
    try {
        const ChatEntry entry = m_services.directory.entry(m_openKey.text());
        m_state.canWrite = entry.canWrite();
        m_state.canAttach = m_state.canWrite && !entry.chatId.isEmpty() && attachable(entry);
        m_state.canRecord = m_state.canAttach && !entry.community();
    } catch (const std::exception&) {
        // an "@" key without record: nothing can be written there
    }
}

// Raising the revision is what makes the widget replace its text. Drafts are left alone and
// nothing is emitted, so callers have to call changed() afterwards.
void ComposerController::setText(QString text, int caret) {
    m_state.text = std::move(text);
    m_state.selectionStart = m_state.selectionEnd = caret;
    ++m_state.textRevision;
}

void ComposerController::setDraft(const QString& key, const QString& text) {
    // The order list holds each key once, by first insertion; draftMap() writes the drafts in that
    // order.
    if (!m_drafts.contains(key)) m_draftOrder.append(key);
    m_drafts.insert(key, text);
}

void ComposerController::removeDraft(const QString& key) {
    m_drafts.remove(key);
    m_draftOrder.removeAll(key);
}

void ComposerController::setReply(const QString& key, const ComposerQuote& quote) {
    if (!m_replies.contains(key)) m_replyOrder.append(key);
    m_replies.insert(key, quote);
    // Each quote gets a new serial, even when it replaces one in the same chat. sendMessage() can
    // thus tell whether the quote it sent is still the current one.
    ++m_replySerial;
    m_replySerials.insert(key, m_replySerial);
}

void ComposerController::removeReply(const QString& key) {
    // All three containers describe the same replies and have to lose the key together.
    m_replies.remove(key);
    m_replySerials.remove(key);
    m_replyOrder.removeAll(key);
}

void ComposerController::edit(QString text, int selectionStart, int selectionEnd) {
    // After dispose the last save is under way; later edits are not drafts.
    if (m_disposed) return;
    m_state.text = text;
    m_state.selectionStart = selectionStart;
    m_state.selectionEnd = selectionEnd;
    const QString key = m_openKey.text();
    if (key.isEmpty()) return;
    // A mere cursor move ends here: the selection is stored above, but there is nothing new to
    // save and no reason to cancel a preparation.
    if (m_drafts.contains(key) && m_drafts.value(key) == text) return;
    // An edit cancels a running server-side preparation only when the text really changed.
    if (m_state.outgoingProcessing && text != m_sendingText && m_preparationCancel &&
        !m_preparationCancel->isCompleted()) {
        m_preparationCancel->complete();
    }
    // No changed() follows, since text passed in by the widget is already visible there.
    setDraft(key, text);
    scheduleDraftSave();
}

void ComposerController::scheduleDraftSave() {
    m_draftTimer->start();
}

void ComposerController::openChat(ChatKey key, QString address) {
    // Has to come before the key changes, because the shown text belongs to the chat being left.
    // Empty text is stored too; draftMap() leaves it out when saving.
    if (!m_openKey.isEmpty()) setDraft(m_openKey.text(), m_state.text);
    // A preparation under way was meant for the chat being left.
    if (m_state.outgoingProcessing) cancelPreparation();
    m_openKey = std::move(key);
    m_address = std::move(address);
    const QString text = m_drafts.value(m_openKey.text());
    setText(text, int(text.size()));
    refreshEntry();
    changed();
}

void ComposerController::setMarkdown(bool on) {
    if (m_openKey.isEmpty()) return;
    if (on) {
        m_markdownChats.insert(m_openKey.text());
    } else {
        m_markdownChats.remove(m_openKey.text());
    }
    changed();
    // The flag is stored with the chat's draft, so it is saved at once.
    launch(this, persistDrafts(), {});
}

// Trimming and the signature are not kept per chat: they stay set when another chat is opened and
// are not written to the drafts.
void ComposerController::setTrim(bool on) {
    m_state.trim = on;
    changed();
}

void ComposerController::setSignature(bool on) {
    m_state.signature = on;
    changed();
}

void ComposerController::closeReply() {
    // The running send takes the quote it started with; closing it now would be a lie.
    if (m_state.sending) return;
    removeReply(m_openKey.text());
    changed();
    launch(this, persistDrafts(), {});
}

// Rights are otherwise read only in openChat(), so a change in the open chat's entry shows up
// through this call.
void ComposerController::entryChanged() {
    refreshEntry();
    changed();
}

void ComposerController::cancelPreparation() {
    // The running sendMessage() holds the same Completion and stops at its next check. Between
    // sends there is none, and a completed one is not completed twice.
    if (m_preparationCancel && !m_preparationCancel->isCompleted()) m_preparationCancel->complete();
}

void ComposerController::insertText(const QString& inserted) {
    insertAt(m_state.selectionStart, m_state.selectionEnd, inserted);
}

void ComposerController::insertAt(int start, int end, const QString& inserted) {
    const TextInsertion insertion = insertAtSelection(m_state.text, start, end, inserted);
    // edit() stores the text and the draft but takes the text as already shown, so the revision
    // has to be raised here for the widget to pick it up.
    edit(insertion.text, insertion.caret, insertion.caret);
    ++m_state.textRevision;
    changed();
}

ComposerController::KeyAction ComposerController::keyPressed(int key, Qt::KeyboardModifiers modifiers, bool keyDown,
                                                             int composingStart, int composingEnd, bool screenBusy) {
    // Decides only whether the action starts. The chord is reported as handled either way, so
    // pressing the send key during a running send does not put a line break into the text.
    const bool allowed = keyDown && !m_state.sending && !m_leaving && !screenBusy;
    if (m_services.sendKey && m_services.sendKey(key, composingStart, composingEnd, modifiers)) {
        if (allowed) launch(this, sendMessage(), &ComposerController::showFailure);
        return KeyAction::Handled;
    }
    // Further modifiers do not matter: Ctrl+Shift+V counts as a paste as well.
    const bool pasteChord = (key == Qt::Key_V && (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) ||
                            (key == Qt::Key_Insert && (modifiers & Qt::ShiftModifier));
    if (pasteChord) {
        if (allowed) launch(this, pasteDesktop(), &ComposerController::showFailure);
        return KeyAction::Handled;
    }
    return KeyAction::Ignored;
}

// Catches what escapes the coroutine's own handlers; the exception's text is not shown, only a
// general notice.
void ComposerController::showFailure(std::exception_ptr) {
    if (mounted()) Q_EMIT noticeRaised(l10n::text("s081"));
}

void ComposerController::preparationBusy(bool busy) {
    // Stopped first in every case, so a timer from an earlier phase cannot bring up the bubble
    // after the work has ended.
    m_preparationTimer->stop();
    if (!mounted()) return;
    if (!busy) {
        m_pendingVisible = false;
        changed();
        return;
    }
    // The delay counts from the start of the send, not from this call. If a new phase begins after
    // 1500 ms, 500 ms are left; after 3000 ms the bubble appears on the next turn of the event
    // loop.
    const qint64 elapsed = m_sendStartedAt ? m_sendStartedAt->msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    // A visible bubble stays visible; otherwise it appears 2 s after the start.
    if (!m_pendingVisible) m_preparationTimer->start(int(std::max<qint64>(0, kPendingDelayMs - elapsed)));
}

void ComposerController::setOutgoingProcessing(bool busy) {
    // Set only during the preparation of a cloud message. While it is on, a changed text or a
    // switch to another chat cancels the send.
    m_state.outgoingProcessing = busy;
    preparationBusy(busy);
}

QCoro::Task<void> ComposerController::sendMessage() {
    // The sending flag also turns away a second send, so one text cannot go out twice by a quick
    // double press.
    if (m_state.sending || m_deleting || m_state.text.isEmpty() || m_openKey.isEmpty()) co_return;
    QPointer<ComposerController> self(this);
    Q_EMIT focusRequested();
    m_state.sending = true;
    const QString key = m_openKey.text();
    const std::optional<ComposerQuote> quote =
        m_replies.contains(key) ? std::optional(m_replies.value(key)) : std::nullopt;
    // The user may choose another quote while this send waits. The serial makes sure that only the
    // quote sent here is removed at the end.
    const quint64 quoteSerial = m_replySerials.value(key);
    // Copies of text, chat and address are kept, as the user can go on typing or switch chats
    // during each wait; later steps compare against them.
    const QString text = m_state.text;
    m_sendingText = text;
    m_sendingChat = m_openKey;
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    m_sendStartedAt = startedAt;
    const Completion cancel;
    m_preparationCancel = cancel;
    changed();
    preparationBusy(true);
    // Every way out ends here, also a failing lookup of the chat's entry, which
    // would otherwise leave `sending` set and lock the composer for good.
    const auto finish = qScopeGuard([self] {
        // Runs when the coroutine frame goes away, perhaps after the controller did, so it works
        // through the QPointer alone.
        if (!self) return;
        self->preparationBusy(false);
        self->m_preparationCancel.reset();
        self->m_state.outgoingProcessing = false;
        self->m_state.sending = false;
        if (self->mounted()) self->changed();
    });

    ReliableClient& client = m_services.client;
    DhController& keys = m_services.keys;
    ComposerPlatform& platform = m_services.platform;
    const QString recipient = m_address.trimmed();
    // Declared outside the try block because the handlers choose their message by mode; it stays
    // empty if the lookup fails.
    QString mode;
    try {
        const ChatEntry entry = m_services.directory.entry(key);
        mode = entry.mode;
        // The right is read afresh, as the one in m_state dates from the last refreshEntry().
        // DhError brings its own text for the notice.
        if (!entry.canWrite()) throw DhError(l10n::text("s078"), DhError::Kind::Keys);
        MessageDraft draft(utf8Bytes(text),
                           QString::fromLatin1(m_markdownChats.contains(key) ? kMarkdownText : kPlainText));
        DhController::Preprocessors preprocessors;
        // Trimming comes before the signature, so it works on the user's text alone.
        if (m_state.trim) preprocessors.append(std::make_shared<TrimWhitespace>());
        if (m_state.signature) {
            preprocessors.append(std::make_shared<AppendSignature>(u"\u2014 "_qs + client.userId()));
        }
        // Cloud messages are preprocessed here, before prepareOutgoing() and the preview, so both
        // work with the text as it will be sent. In other modes the preprocessors are handed to
        // keys.outgoing() instead.
        if (entry.mode == QLatin1StringView(kCloud)) {
            for (const auto& preprocessor : preprocessors) {
                MessageDraft processed = co_await preprocessor->process(draft);
                draft = processed;
            }
            if (!self || !mounted()) co_return;
            // The callback may be called after the controller has gone, hence the QPointer.
            std::function<void(bool)> busy = [self](bool flag) {
                if (self) self->setOutgoingProcessing(flag);
            };
            OutgoingChooser choose = [&platform](OutgoingPreview preview) {
                return platform.chooseOutgoing(std::move(preview));
            };
            QCoro::Task<std::optional<MessageDraft>> preparing =
                prepareOutgoing(QPointer<QObject>(this), m_services.transport, cancel, entry.chatId, busy, draft,
                                recipient, client.userId(), choose);
            const std::optional<MessageDraft> prepared = co_await std::move(preparing);
            // The result fits only the text, chat and address it was made for. If one of them
            // changed during the wait, or no draft came back, the send ends without a notice and
            // the text stays in the field.
            if (!prepared || !self || !mounted() || m_openKey.text() != key || m_state.text != text ||
                m_address.trimmed() != recipient) {
                co_return;
            }
            draft = *prepared;
            // They have been applied above; left in the list they would run a second time in
            // keys.outgoing().
            preprocessors.clear();
            // The busy callback may have stopped the timer when the preparation ended; sealing and
            // queueing are still to come.
            preparationBusy(true);
        }
        // The last point where a cancel, for example from dispose(), still stops the send. Beyond
        // it the message is sealed and queued.
        if (cancel.isCompleted()) co_return;
        // The quote is added after the preparation, which thus sees the user's own words only. The
        // result is Markdown even if the text was plain; the flag tells wrapQuote() which of the
        // two it gets.
        if (quote) {
            const QString wrapped = m_services.wrapQuote(*quote, draft.text(), markdownType(draft.contentType()));
            draft = MessageDraft(utf8Bytes(wrapped), QString::fromLatin1(kMarkdownText));
        }
        QCoro::Task<MessagePipeline> sealing = keys.outgoing(recipient, preprocessors, entry.chatId);
        const MessagePipeline pipeline = co_await std::move(sealing);
        if (!self) co_return;
        QCoro::Task<QString> queueing = client.enqueue(recipient, draft, pipeline, entry.chatId);
        const QString clientMessageId = co_await std::move(queueing);
        if (!self) co_return;
        // Keeps the time at which the user sent the message, which can be well before it was
        // queued.
        m_sentAt.insert(clientMessageId, startedAt);
        preparationBusy(false);
        if (mounted()) {
            // Only the text that was sent is cleared. If the user added a word meanwhile or opened
            // another chat, the field stays as it is.
            if (m_openKey.text() == key && m_state.text == text) {
                setText({}, 0);
                changed();
            }
            // Checked by the sending chat's own key, so its draft goes even when another chat is
            // open now, unless it was edited in the meantime.
            if (m_drafts.contains(key) && m_drafts.value(key) == text) removeDraft(key);
            if (quote && m_replySerials.value(key) == quoteSerial) removeReply(key);
            co_await persistDrafts();
            if (!self || !mounted()) co_return;
            if (m_openKey.text() == key) Q_EMIT scrollRequested(clientMessageId);
            Q_EMIT statusChanged(l10n::text("s079"));
            changed();
        }
        // Outside the mounted check, because the message is in the queue whether or not the screen
        // is still there.
        Q_EMIT refreshRequested();
    } catch (const DhError& error) {
        if (self && mounted()) Q_EMIT noticeRaised(error.localizedText());
    } catch (const std::exception&) {
        if (self && mounted()) {
            // In otp mode the last error of the otp controller is more exact than the general
            // notice, so it is preferred when there is one.
            std::optional<QString> otpError;
            if (mode == QLatin1StringView(kOtp)) otpError = keys.otp().lastError();
            Q_EMIT noticeRaised(otpError ? LocalizedText{*otpError, {}}
                                         : l10n::text(mode == QLatin1StringView(kOtp) ? "s080" : "s081"));
        }
    }
}

// The message is taken by value, because content refers into it and the frame has to keep it alive
// over the wait.
QCoro::Task<void> ComposerController::replyTo(ordered_json message) {
    const QString key = m_openKey.text();
    QPointer<ComposerController> self(this);
    DhController& keys = m_services.keys;
    try {
        const ordered_json& content = requireObject(message, account_keys::kContent);
        const QString contentType = requireString(content, envelope_keys::kContentType);
        QString quoted;
        if (contentType.startsWith(u"text/")) {
            QCoro::Task<QString> inspecting = keys.inspectText(message);
            quoted = co_await std::move(inspecting);
        } else {
            // Content that is not text is quoted by a fixed label, without being opened.
            quoted = l10n::tr("tools_file");
        }
        // A quote that is ready only after the user switched chats is dropped, so it cannot end up
        // in the wrong one.
        if (!self || !mounted() || m_openKey.text() != key) co_return;
        const ComposerQuote quote{requireInt(message, account_keys::kSequence),
                                  m_services.directory.name(requireString(message, account_keys::kSenderId)), quoted};
        setReply(key, quote);
        changed();
        launch(this, persistDrafts(), {});
        Q_EMIT focusRequested();
    } catch (const std::exception&) {
        if (self && mounted()) Q_EMIT noticeRaised(l10n::text("tools_reply_locked"));
    }
}

QCoro::Task<void> ComposerController::attachFile(AttachSource source, std::optional<ComposerFile> file) {
    // Refuses silently while something is being sent; pasted pictures come in here directly from
    // the text field, without the check in keyPressed().
    if (m_state.sending || m_deleting || m_leaving) co_return;
    const QString key = m_openKey.text();
    ChatEntry entry;
    try {
        entry = m_services.directory.entry(key);
    } catch (const std::exception&) {
        co_return;  // an "@" key without record: nothing to attach to
    }
    if (entry.chatId.isEmpty() || !entry.canWrite() || !attachable(entry)) {
        Q_EMIT noticeRaised(l10n::text("file_mode"));
        co_return;
    }
    const QString recipient = m_address.trimmed();
    QPointer<ComposerController> self(this);
    // The same flag as for text, set before a dialog opens, so the input stays locked while the
    // user picks and confirms a file.
    m_state.sending = true;
    changed();
    const auto finish = qScopeGuard([self] {
        if (!self) return;
        self->m_state.sending = false;
        if (self->mounted()) self->changed();
    });
    ReliableClient& client = m_services.client;
    DhController& keys = m_services.keys;
    ComposerPlatform& platform = m_services.platform;
    const QString identity = m_services.transport.identityOrigin();
    const FormatError sizeLimit(l10n::text("file_size_limit"));
    try {
        std::optional<ComposerFile> picked;
        if (source == AttachSource::Camera) {
            // No camera channel exists on the desktop.
            throw StateError("Camera unavailable");
        } else if (source == AttachSource::Given) {
            picked = std::move(file);
        } else if (source == AttachSource::Clipboard) {
            QCoro::Task<std::optional<ComposerFile>> reading = platform.clipboardFile();
            picked = co_await std::move(reading);
        } else {
            QCoro::Task<std::optional<ComposerFile>> choosing = platform.openFile();
            picked = co_await std::move(choosing);
        }
        if (!self || !mounted() || m_leaving) co_return;
        if (!picked) {
            if (source == AttachSource::Clipboard) Q_EMIT noticeRaised(l10n::text("file_clipboard_empty"));
            co_return;
        }
        // The announced length is checked before reading, so a file known to be too large is not
        // loaded into memory.
        if (picked->length < 1 || picked->length > kMaxFileBytes) throw sizeLimit;
        QCoro::Task<QByteArray> reading = picked->read();
        const QByteArray bytes = co_await std::move(reading);
        const QString name = safeFileName(picked->name);
        // The real size counts: a pasted picture is announced with length 1, because its size is
        // unknown until it has been encoded.
        if (bytes.size() < 1 || bytes.size() > kMaxFileBytes) throw sizeLimit;
        if (!self || !mounted() || m_leaving) co_return;
        AttachmentConfirmation confirmation{entry.title.isEmpty() ? recipient : entry.title, name, bytes};
        QCoro::Task<std::optional<bool>> asking = platform.confirmAttachment(std::move(confirmation));
        const std::optional<bool> confirmed = co_await std::move(asking);
        // Closing the dialog and declining are treated alike: nothing is sent and no notice
        // appears.
        if (!confirmed || !*confirmed || !self || !mounted() || m_leaving) co_return;
        // The chat may have changed or lost its rights while the dialog was open.
        if (m_openKey.text() != key || !m_services.directory.entry(key).canWrite()) {
            throw FormatError(l10n::text("action_chat_changed"));
        }
        // From here the file goes to its chat even if the user opens another one. The controller
        // is not checked again until the file is queued, so the steps up to enqueue() use locals
        // only and no members. The preprocessor list is empty because the draft is a JSON
        // descriptor that trimming or a signature must not alter.
        QCoro::Task<MessagePipeline> sealing = keys.outgoing(recipient, {}, entry.chatId);
        const MessagePipeline pipeline = co_await std::move(sealing);
        QCoro::Task<PreparedFile> preparing = prepareFile(bytes, entry.chatId, entry.mode == QLatin1StringView(kDh),
                                                          name, recipient, client.userId(), identity);
        PreparedFile prepared = co_await std::move(preparing);
        // The message carries just the descriptor; the file's data goes along as a separate
        // upload, tied to it by the attachment id.
        const MessageDraft draft(utf8Bytes(jsonText(prepared.descriptor())),
                                 QString::fromLatin1(attachment_keys::kFileContentType));
        const QString attachmentId = requireString(prepared.descriptor(), attachment_keys::kId);
        QCoro::Task<QString> queueing =
            client.enqueue(recipient, draft, pipeline, entry.chatId, attachmentId, std::move(prepared.upload()));
        const QString clientMessageId = co_await std::move(queueing);
        if (!self) co_return;
        if (mounted()) {
            if (m_openKey.text() == key) Q_EMIT scrollRequested(clientMessageId);
            Q_EMIT statusChanged(l10n::text("s077"));
        }
        Q_EMIT refreshRequested();
    } catch (const DhError& error) {
        if (self && mounted()) Q_EMIT noticeRaised(error.localizedText());
    } catch (const FormatError& error) {
        if (self && mounted()) Q_EMIT noticeRaised(errorText(error));
    } catch (const std::exception&) {
        if (self && mounted()) Q_EMIT noticeRaised(l10n::text("file_error"));
    }
}

QCoro::Task<void> ComposerController::pasteDesktop() {
    const QString key = m_openKey.text();
    QPointer<ComposerController> self(this);
    ComposerPlatform& platform = m_services.platform;
    try {
        QCoro::Task<std::optional<ComposerFile>> reading = platform.clipboardFile();
        std::optional<ComposerFile> file = co_await std::move(reading);
        // Nothing locks the composer while the clipboard is read, so chat and flags are checked
        // again afterwards.
        if (!self || !mounted() || m_openKey.text() != key || m_state.sending || m_leaving) co_return;
        // A clipboard picture or file always wins over its text.
        if (file) {
            co_await attachFile(AttachSource::Given, std::move(file));
            co_return;
        }
        QCoro::Task<std::optional<QString>> texting = platform.clipboardText();
        const std::optional<QString> text = co_await std::move(texting);
        // Text goes in at the selection as it is now, and only if the field still has the focus;
        // otherwise it would appear where the user is no longer typing.
        if (self && mounted() && text && m_openKey.text() == key && m_focused) insertText(*text);
    } catch (const std::exception&) {
        if (self && mounted()) Q_EMIT noticeRaised(l10n::text("file_clipboard_empty"));
    }
}

QCoro::Task<void> ComposerController::recordVoice() {
    if (m_state.sending || m_deleting) co_return;
    ChatEntry entry;
    try {
        entry = m_services.directory.entry(m_openKey.text());
    } catch (const std::exception&) {
        co_return;
    }
    if (entry.community() || entry.chatId.isEmpty() || !attachable(entry)) co_return;
    // Address and entry are taken when the recording starts, so the note goes to that chat even if
    // another one is open when it ends.
    const QString recipient = m_address.trimmed();
    QPointer<ComposerController> self(this);
    // The lambda is no coroutine itself: it passes copies to sendVoice(), so the task does not
    // depend on the lambda's captures. With the controller gone it returns a failed task, which
    // the recorder sees as a failed send.
    VoiceSender send = [self, entry, recipient](QByteArray wav) -> QCoro::Task<void> {
        if (!self) return failedTask<void>(ClosedError());
        return self->sendVoice(std::move(wav), entry, recipient);
    };
    QCoro::Task<void> recording = m_services.platform.recordVoice(std::move(send));
    co_await std::move(recording);
}

// Failures are not caught here; they reach whoever awaits the VoiceSender's task, and no notice is
// raised.
QCoro::Task<void> ComposerController::sendVoice(QByteArray wav, ChatEntry entry, QString recipient) {
    QPointer<ComposerController> self(this);
    ReliableClient& client = m_services.client;
    QCoro::Task<MessagePipeline> sealing = m_services.keys.outgoing(recipient, {}, entry.chatId);
    const MessagePipeline pipeline = co_await std::move(sealing);
    // Before queueing, a vanished controller has to count as an error, since returning normally
    // would report an unsent note as sent. After enqueue() a plain return is right, as the note is
    // in the queue.
    if (!self) throw ClosedError();
    QCoro::Task<PreparedVoice> preparing =
        prepareVoice(wav, entry.chatId, entry.mode == QLatin1StringView(kDh), recipient, client.userId(),
                     m_services.transport.identityOrigin());
    PreparedVoice prepared = co_await std::move(preparing);
    if (!self) throw ClosedError();
    const MessageDraft draft(utf8Bytes(jsonText(prepared.descriptor())),
                             QString::fromLatin1(attachment_keys::kVoiceContentType));
    const QString attachmentId = requireString(prepared.descriptor(), attachment_keys::kId);
    QCoro::Task<QString> queueing =
        client.enqueue(recipient, draft, pipeline, entry.chatId, attachmentId, std::move(prepared.upload()));
    const QString clientMessageId = co_await std::move(queueing);
    if (!self) co_return;
    if (mounted()) {
        bool sameChat = false;
        try {
            // Compares chat ids, not keys, so the chat is recognised even if it is now open under
            // a different key.
            sameChat = m_services.directory.entry(m_openKey.text()).chatId == entry.chatId;
        } catch (const std::exception&) {
            // the open key has no record any more: not the chat the note went to
        }
        if (sameChat) Q_EMIT scrollRequested(clientMessageId);
        Q_EMIT statusChanged(l10n::text("s077"));
    }
    Q_EMIT refreshRequested();
}

QCoro::Task<void> ComposerController::showEmoji() {
    // Taken before the picker opens, so the emoji replaces what was selected then, whatever
    // happens to the selection meanwhile. insertAtSelection() cuts the positions to the text if it
    // has become shorter.
    const int start = m_state.selectionStart;
    const int end = m_state.selectionEnd;
    QPointer<ComposerController> self(this);
    QCoro::Task<std::optional<QString>> picking = m_services.platform.pickEmoji();
    const std::optional<QString> emoji = co_await std::move(picking);
    if (!self || !mounted() || !emoji || m_state.sending) co_return;
    insertAt(start, end, *emoji);
}

ordered_json ComposerController::draftMap() const {
    QStringList keys = m_draftOrder;
    // Chats with a quote but no draft entry follow after the drafts; the check keeps a chat with
    // both from being listed twice.
    for (const QString& key : m_replyOrder) {
        if (!m_drafts.contains(key)) keys.append(key);
    }
    ordered_json map = ordered_json::object();
    for (const QString& key : keys) {
        const QString text = m_drafts.value(key);
        const bool hasReply = m_replies.contains(key);
        // A chat with neither text nor quote is left out, even when its Markdown flag is on.
        if (text.isEmpty() && !hasReply) continue;
        ordered_json member = ordered_json::object();
        member[kDraftText] = text.toStdString();
        member[kDraftMarkdown] = m_markdownChats.contains(key);
        if (hasReply) member[kDraftReply] = quoteJson(m_replies.value(key));
        map[key.toStdString()] = std::move(member);
    }
    return map;
}

QCoro::Task<void> ComposerController::persistDrafts() {
    // This save writes the whole map, so one still waiting on the timer is no longer needed.
    m_draftTimer->stop();
    // Before the stored drafts are loaded the map is incomplete, and saving it would overwrite
    // them.
    if (!m_draftsLoaded) co_return;
    QPointer<ComposerController> self(this);
    QCoro::Task<void> saving = m_services.drafts.save(draftMap());
    try {
        co_await std::move(saving);
    } catch (const std::exception&) {
        if (self && mounted()) {
            m_state.draftError = l10n::text("tools_draft_error");
            changed();
        }
    }
}

QCoro::Task<void> ComposerController::restoreDrafts() {
    QPointer<ComposerController> self(this);
    try {
        QCoro::Task<ordered_json> loading = m_services.drafts.load();
        const ordered_json stored = co_await std::move(loading);
        // After an account-deletion wipe nothing may be written back.
        if (!self || !mounted() || m_wiped) co_return;
        if (!stored.is_object()) throw FormatError("Invalid drafts");
        for (const auto& [name, value] : stored.items()) {
            if (!value.is_object()) throw FormatError("Invalid draft");
            const QString key = QString::fromStdString(name);
            // An edit made before the load finished wins, with its quote and flag.
            if (m_drafts.contains(key)) continue;
            const auto text = value.find(kDraftText);
            // A missing or null text counts as empty, so a draft can consist of a quote alone.
            // Text of another type fails the whole load, while a Markdown flag or reply of the
            // wrong type is passed over.
            QString draftText;
            if (text != value.end() && !text->is_null()) {
                if (!text->is_string()) throw FormatError("Invalid draft");
                draftText = QString::fromStdString(text->get<std::string>());
            }
            setDraft(key, draftText);
            const auto markdown = value.find(kDraftMarkdown);
            if (markdown != value.end() && markdown->is_boolean() && markdown->get<bool>()) m_markdownChats.insert(key);
            const auto reply = value.find(kDraftReply);
            if (reply != value.end() && reply->is_object()) setReply(key, quoteFromJson(*reply));
        }
        // Set only after every entry was taken over. If one is invalid, the handler below runs
        // with this still false. The save that follows writes the stored drafts together with
        // edits made during the load.
        m_draftsLoaded = true;
        launch(this, persistDrafts(), {});
        const QString openKey = m_openKey.text();
        // Text typed during the load stays; only an empty field gets the stored draft.
        if (m_state.text.isEmpty() && m_drafts.contains(openKey)) {
            const QString text = m_drafts.value(openKey);
            setText(text, int(text.size()));
        }
        changed();
    } catch (const std::exception&) {
        // Saving stays off, so the stored drafts are never overwritten.
        if (self && mounted()) {
            m_state.draftError = l10n::text("tools_draft_error");
            changed();
        }
    }
}

QCoro::Task<void> ComposerController::dispose() {
    m_draftTimer->stop();
    m_preparationTimer->stop();
    cancelPreparation();
    // A QCoro task starts running at once, so the draft map is collected here, before m_disposed
    // makes edit() ignore its input.
    QCoro::Task<void> saving = persistDrafts();
    m_disposed = true;
    co_await std::move(saving);
}

QCoro::Task<void> ComposerController::forgetChat(ChatKey key) {
    removeDraft(key.text());
    removeReply(key.text());
    m_markdownChats.remove(key.text());
    if (key == m_openKey) {
        // Switching away must not keep the shown text as the deleted chat's draft.
        m_state.text.clear();
        m_state.selectionStart = m_state.selectionEnd = 0;
        ++m_state.textRevision;
        changed();
    }
    // The task ends only when the save has finished or failed; a failure shows up as draftError
    // and is not thrown.
    co_await persistDrafts();
}

QCoro::Task<void> ComposerController::wipeDrafts() {
    m_draftTimer->stop();
    // Both flags are needed: this one makes persistDrafts() do nothing, and m_wiped keeps a load
    // that is still running from filling the maps and turning saving on again.
    m_draftsLoaded = false;
    m_wiped = true;
    m_drafts.clear();
    m_draftOrder.clear();
    m_replies.clear();
    m_replySerials.clear();
    m_replyOrder.clear();
    // Saved directly, because persistDrafts() now refuses to write.
    QCoro::Task<void> saving = m_services.drafts.save(ordered_json::object());
    try {
        co_await std::move(saving);
    } catch (const std::exception&) {
        // the account is going away; its document goes with it
    }
}

}  // namespace tarvo
