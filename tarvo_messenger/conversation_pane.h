#pragma once

#include <QCoroFwd>
#include <QWidget>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "message_pipeline/account/chat_key.h"
#include "tarvo_messenger/composer/composer_state.h"
#include "tarvo_messenger/message_timeline.h"

namespace tarvo {

class ApiTransport;
class DhController;
class DirectoryController;
class JoinLine;
class PreparationBubble;
class ReliableClient;
class ReplyPreview;

// The open chat's side of the chat screen: fixes the unread marker when the
// chat is opened, builds the chat's MessageTimeline from the stored messages
// and the outbox, stores every history page through importHistory before it
// is shown, follows the account document, and marks read what the timeline
// saw while the window is in front. Below the timeline: the join line of a
// community the user cannot write to, the send waiting for its server-side
// preparation and the reply being written. One pane per opened chat: the
// chat screen makes a new one on every open (also of the chat already open).
class ConversationPane : public QWidget {
    Q_OBJECT

public:
    // The account's client, transport, key controller and directory must
    // outlive the pane. focusSequence opens the chat at that message (a quote
    // or a search hit). builder draws each message; when empty, each message
    // is its plain text opened through the key controller.
    ConversationPane(ReliableClient& client, ApiTransport& transport, DhController& dh, DirectoryController& directory,
                     ChatKey key, TimelineItemBuilder builder = {}, std::optional<qint64> focusSequence = std::nullopt,
                     QWidget* parent = nullptr);
    ~ConversationPane() override;

    const ChatKey& key() const { return m_key; }
    MessageTimeline& timeline() { return *m_timeline; }
    // The sequence after which the unread divider stands, fixed at open.
    qint64 unreadMarker() const { return m_unreadMarker; }
    // The highest sequence the timeline reported on screen.
    qint64 readSequence() const { return m_readSequence; }
    // Whether the chat screen shows this chat now (false while the list is shown instead).
    void setChatShown(bool shown);
    // Whether the window has the focus; the chat screen tracks it. Reading
    // seen in the background is passed on when it comes to the front.
    void setForeground(bool foreground);
    // The composer's state: the waiting send and the reply quote shown below the timeline.
    void setComposerState(const ComposerState& state);
    // Brings an own message just queued into view (its client message id).
    void follow(const QString& clientMessageId);
    // The community join of the join line; its failure shows notice "s106".
    void join();

    // The stored messages of key above its deletion mark as the timeline gets
    // them: the 5 last read, the 31 first after unreadAfter (none: all are
    // read) and the 100 newest, in stored order.
    static std::vector<nlohmann::ordered_json> chatMessages(ReliableClient& client, DirectoryController& directory,
                                                            const ChatKey& key, std::optional<qint64> unreadAfter);
    // The outbox entries of key.
    static std::vector<nlohmann::ordered_json> chatOutbox(ReliableClient& client, const ChatKey& key);
    // A label with the message's plain text, filled in when it has been opened.
    static TimelineItemBuilder plainTextBuilder(DhController& dh);

Q_SIGNALS:
    // The user asked for the next unread channel.
    void advanceRequested();
    // The header's add-contact button, with the peer address.
    void contactRequested(const QString& peer);
    // The header's community tile.
    void communityInfoRequested();
    // The reply preview's close button.
    void replyCloseRequested();
    // The waiting send's control back to editing.
    void preparationCancelRequested();
    // The join line's join succeeded: the chat can now be written.
    void joined();
    // A short notice for the bottom of the window, already localised.
    void noticeRaised(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TimelineInputs inputs();
    void renderHeader();
    void renderFooter();
    QCoro::Task<void> joinTask();
    void showJoinFailure(std::exception_ptr error);
    void onRead(qint64 sequence);
    void markReadIfInFront();
    QCoro::Task<void> markRead(ChatKey key, qint64 upTo);
    void ignoreReadFailure(std::exception_ptr error);

    ReliableClient& m_client;
    DirectoryController& m_directory;
    ChatKey m_key;
    std::optional<qint64> m_focusSequence;
    qint64 m_unreadMarker = 0;
    bool m_hasUnread = false;
    qint64 m_readSequence = 0;
    qint64 m_markedThrough = 0;
    bool m_chatShown = true;
    bool m_foreground = true;
    MessageTimeline* m_timeline = nullptr;
    DhController& m_dh;
    QWidget* m_header = nullptr;
    JoinLine* m_joinLine = nullptr;
    PreparationBubble* m_preparation = nullptr;
    ReplyPreview* m_replyPreview = nullptr;
    ComposerState m_composer;
    std::optional<QString> m_followClientId;
    bool m_joining = false;
};

}  // namespace tarvo
