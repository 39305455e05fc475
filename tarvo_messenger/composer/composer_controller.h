#pragma once

#include <QCoroFwd>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <Qt>
#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "message_pipeline/account/chat_key.h"
#include "message_pipeline/async/completion.h"
#include "tarvo_messenger/composer/composer_platform.h"
#include "tarvo_messenger/composer/composer_state.h"
#include "tarvo_messenger/directory/chat_entry.h"

class QTimer;

namespace tarvo {

class ApiRequester;
class DhController;
class DirectoryController;
class LocalDrafts;
class MessageDraft;
class ReliableClient;

// Whether a key press sends: (key, composing start, composing end, modifiers).
// The desktop's rule lives above this layer and is handed in.
using SendKeyRule = std::function<bool(int, int, int, Qt::KeyboardModifiers)>;
// The Markdown text of a reply: the quote wrapped around body; markdown tells
// whether body already is Markdown (else it is escaped).
using QuoteWrapper = std::function<QString(const ComposerQuote&, const QString& body, bool markdown)>;

// The account's services the composer uses; all outlive the composer.
struct ComposerServices {
    ReliableClient& client;
    DhController& keys;
    ApiRequester& transport;
    DirectoryController& directory;
    LocalDrafts& drafts;
    ComposerPlatform& platform;
    SendKeyRule sendKey;
    QuoteWrapper wrapQuote;
};

// The composer of the chat screen: the text written per chat, its drafts
// (kept encrypted, saved 250 ms after the last edit), reply quotes, sending
// in every chat mode with the server-side preparation of cloud texts,
// attachments, voice notes and emoji. The chat screen's controller owns it
// and forwards the open chat; failures the user sees leave as noticeRaised.
class ComposerController : public QObject {
    Q_OBJECT

public:
    // Handled key events.
    enum class KeyAction { Ignored, Handled };
    enum class AttachSource { Dialog, Clipboard, Given, Camera };

    // openChat is the chat shown first (may be empty) and address its peer.
    // Starts restoring the stored drafts at once.
    ComposerController(ComposerServices services, ChatKey openChat, QString address, QObject* parent = nullptr);
    ~ComposerController() override;

    const ComposerState& state() const { return m_state; }
    const ChatKey& openKey() const { return m_openKey; }
    // Per-chat drafts in memory (text may be empty).
    QString draftOf(const ChatKey& key) const { return m_drafts.value(key.text()); }
    // Client message ids queued here, with the time their send started.
    const QHash<QString, QDateTime>& sentAt() const { return m_sentAt; }
    bool draftsLoaded() const { return m_draftsLoaded; }

    // Intents.
    // The user edited the text or moved the selection (UTF-16 units).
    void edit(QString text, int selectionStart, int selectionEnd);
    // Switches to another chat: keeps the text as the left chat's draft,
    // cancels a running preparation, shows the new chat's draft.
    void openChat(ChatKey key, QString address);
    void setMarkdown(bool on);
    void setTrim(bool on);
    void setSignature(bool on);
    // Removes the open chat's reply quote; nothing while a send runs.
    void closeReply();
    // The open chat's directory entry changed (a community was joined).
    void entryChanged();
    // The pending bubble's cancel control.
    void cancelPreparation();
    void insertText(const QString& inserted);
    // The desktop keys on the text field; handled keys never reach it.
    // sending/leaving/list flags of the screen: busy means no send or paste.
    KeyAction keyPressed(int key, Qt::KeyboardModifiers modifiers, bool keyDown, int composingStart, int composingEnd,
                         bool screenBusy = false);
    void setLeaving(bool leaving) { m_leaving = leaving; }
    void setDeleting(bool deleting) { m_deleting = deleting; }
    // Whether the text field holds the focus (pasted text goes only there).
    void setFocused(bool focused) { m_focused = focused; }

    // Coroutines: each may resume after the composer is gone and then ends quietly.
    // Sends the composer text; completes when queued, abandoned or failed.
    QCoro::Task<void> sendMessage();
    QCoro::Task<void> replyTo(nlohmann::ordered_json message);
    QCoro::Task<void> attachFile(AttachSource source, std::optional<ComposerFile> file = std::nullopt);
    QCoro::Task<void> pasteDesktop();
    QCoro::Task<void> recordVoice();
    QCoro::Task<void> showEmoji();
    // Saves the draft map; never fails (a failure sets the draft error).
    QCoro::Task<void> persistDrafts();
    QCoro::Task<void> restoreDrafts();
    // Before destruction: cancels the preparation and the timer, starts the
    // last save; the returned task completes when that save was attempted.
    QCoro::Task<void> dispose();
    // Account deletion pending: forget every draft and store none again.
    QCoro::Task<void> wipeDrafts();
    // The chat of key was deleted: forgets its draft and reply quote (and the
    // text shown, when it is the open chat) and saves; never fails.
    QCoro::Task<void> forgetChat(ChatKey key);

    // The draft map as stored: {"<key>": {"text", "markdown", "reply"?}}.
    nlohmann::ordered_json draftMap() const;

Q_SIGNALS:
    void stateChanged(const ComposerState& state);
    // A short notice at the bottom of the window.
    void noticeRaised(const LocalizedText& text);
    // The status line.
    void statusChanged(const LocalizedText& text);
    // An own queued message to bring into view.
    void scrollRequested(const QString& clientMessageId);
    // A refresh (which flushes the outbox) should start now.
    void refreshRequested();
    // The text field should take the focus.
    void focusRequested();

private:
    QCoro::Task<void> sendVoice(QByteArray wav, ChatEntry entry, QString recipient);
    void preparationBusy(bool busy);
    void setOutgoingProcessing(bool busy);
    void scheduleDraftSave();
    void setText(QString text, int caret);
    void changed();
    void refreshEntry();
    void insertAt(int start, int end, const QString& inserted);
    void setDraft(const QString& key, const QString& text);
    void removeDraft(const QString& key);
    void setReply(const QString& key, const ComposerQuote& quote);
    void removeReply(const QString& key);
    void showFailure(std::exception_ptr error);
    bool mounted() const { return !m_disposed; }

    ComposerServices m_services;
    ComposerState m_state;
    ChatKey m_openKey;
    QString m_address;

    QHash<QString, QString> m_drafts;
    QStringList m_draftOrder;
    QHash<QString, ComposerQuote> m_replies;
    // Which quote object a chat holds: a quote set during a send stays.
    QHash<QString, quint64> m_replySerials;
    quint64 m_replySerial = 0;
    QStringList m_replyOrder;
    QSet<QString> m_markdownChats;
    QHash<QString, QDateTime> m_sentAt;

    QString m_sendingText;
    ChatKey m_sendingChat;
    std::optional<QDateTime> m_sendStartedAt;
    std::optional<Completion> m_preparationCancel;
    QTimer* m_preparationTimer = nullptr;
    QTimer* m_draftTimer = nullptr;

    bool m_draftsLoaded = false;
    bool m_disposed = false;
    bool m_leaving = false;
    bool m_deleting = false;
    bool m_wiped = false;
    bool m_focused = true;
    bool m_pendingVisible = false;
};

}  // namespace tarvo
