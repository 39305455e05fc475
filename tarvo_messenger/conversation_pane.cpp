/*
 * Feeds a MessageTimeline from the directory, the account document and the outbox, and carries
 * reading progress back. The constructor fixes the unread marker before anything else, because
 * inputs() builds every timeline snapshot around it. Each revision of the client then produces a
 * fresh snapshot and redraws header and footer. In the other direction, read reports raise
 * m_readSequence, and markReadIfInFront passes it to the directory once chat, window and widget
 * are all showing. Joining and marking read run as coroutines whose failure handlers reset the
 * state, so that either can be tried again.
 */
#include "tarvo_messenger/conversation_pane.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory/chat_entry.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory/directory_state.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/list_row.h"
#include "tarvo_messenger/theme/type_scale.h"
#include "tarvo_messenger/timeline/conversation_header.h"
#include "tarvo_messenger/timeline/pane_footer.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using nlohmann::ordered_json;

namespace {

// Stored messages handed to the timeline: the last read, the first unread
// (one more than the fallback shows, so it knows more exist) and the newest.
constexpr std::ptrdiff_t kKeptRead = TimelineController::kFirstPageLimit;
constexpr std::ptrdiff_t kKeptUnread = TimelineController::kPageLimit + 1;
constexpr std::ptrdiff_t kKeptNewest = 100;

// Takes everything by value, so the coroutine frame keeps its own copies while it waits. Either
// object can go first: without the controller the label stays empty, and a label deleted during
// decoding is skipped. Exceptions go to the handler given to launch.
QCoro::Task<void> showDecoded(QPointer<QLabel> label, QPointer<DhController> dh, ordered_json message) {
    if (!dh) co_return;
    const QString text = co_await dh->decode(std::move(message));
    if (label) label->setText(text);
}

}  // namespace

ConversationPane::ConversationPane(ReliableClient& client, ApiTransport& transport, DhController& dh,
                                   DirectoryController& directory, ChatKey key, TimelineItemBuilder builder,
                                   std::optional<qint64> focusSequence, QWidget* parent)
    : QWidget(parent),
      m_client(client),
      m_directory(directory),
      m_key(std::move(key)),
      m_focusSequence(focusSequence),
      m_dh(dh) {
    setObjectName(QStringLiteral("conversationPane"));
    const QString own = client.userId();
    // The unread marker is fixed now: the read mark, moved down to just before
    // the first unread incoming message held locally.
    m_unreadMarker = directory.readThrough(m_key.text());
    const ChatList chats = directory.chats();
    // No chat list, or a chat missing from it, counts as nothing unread; the marker then stays at
    // the read mark.
    m_hasUnread = chats && std::any_of(chats->begin(), chats->end(), [&](const ChatEntry& entry) {
                      return entry.key() == m_key.text() && entry.unread > 0;
                  });
    if (m_hasUnread) {
        // A message without sequence counts as 0, so with a read mark of 0 or more it cannot
        // match. That is what allows the found message's sequence to be dereferenced below.
        const auto firstUnread = [&](const StoredMessage& message) {
            return directory.incoming(message) && message_record::text(message, account_keys::kSenderId) != own &&
                   message_record::sequence(message).value_or(0) > m_unreadMarker && directory.visible(message);
        };
        const std::vector<const StoredMessage*>* indexed = nullptr;
        try {
            indexed = directory.storedMessages(m_key.text());
        } catch (const TypeError&) {
            // A record without sequence: the walk below reads it as before.
        }
        const StoredMessage* found = nullptr;
        if (indexed) {
            const auto it = std::find_if(indexed->begin(), indexed->end(),
                                         [&](const StoredMessage* message) { return firstUnread(*message); });
            if (it != indexed->end()) found = *it;
        } else {
            // This walk covers the whole account, so each message is first matched to this chat.
            // The index above holds this chat's messages already. Both ways stop at the first
            // match in stored order.
            const AccountDocument& document = client.document();
            for (qsizetype i = 0; i < document.messageCount() && !found; ++i) {
                const StoredMessage& message = document.storedMessage(i);
                if (message_record::conversationKey(message, own) == m_key && firstUnread(message)) found = &message;
            }
        }
        // Example: the read mark is 10, 11 and 12 are own messages and 13 is incoming. The marker
        // becomes 12, so the divider stands right before 13 and not above the user's own messages.
        if (found) m_unreadMarker = *message_record::sequence(*found) - 1;
    }
    // Both start at the marker, so nothing is sent to the directory until the timeline reports a
    // message beyond it.
    m_readSequence = m_unreadMarker;
    m_markedThrough = m_unreadMarker;

    if (!builder) builder = plainTextBuilder(dh);
    // The timeline keeps the sink after this constructor returns, so it captures the client's
    // address and its own copy of the key text.
    ReliableClient* store = &client;
    const QString conversation = m_key.text();
    auto sink = [store, conversation](std::vector<ordered_json> page) {
        return store->importHistory(conversation, std::move(page));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Left empty here; renderHeader fills it when the pane is shown or a signal arrives.
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("conversationHeader"));
    new QVBoxLayout(m_header);
    layout->addWidget(m_header);
    // inputs() reads the key, the marker, m_hasUnread and the focus sequence, so all of them must
    // be final by now.
    m_timeline = new MessageTimeline(transport, inputs(), sink, std::move(builder), this);
    layout->addWidget(m_timeline, 1);
    m_joinLine = new JoinLine(this);
    m_preparation = new PreparationBubble(this);
    m_replyPreview = new ReplyPreview(this);
    layout->addWidget(m_joinLine);
    layout->addWidget(m_preparation);
    layout->addWidget(m_replyPreview);
    connect(m_joinLine, &JoinLine::joinRequested, this, &ConversationPane::join);
    connect(m_preparation, &PreparationBubble::cancelRequested, this, &ConversationPane::preparationCancelRequested);
    connect(m_replyPreview, &ReplyPreview::closeRequested, this, &ConversationPane::replyCloseRequested);
    // Needs the three footer widgets, and so does the revision handler connected below.
    renderFooter();
    connect(m_timeline, &MessageTimeline::read, this, &ConversationPane::onRead);
    connect(m_timeline, &MessageTimeline::advanceRequested, this, &ConversationPane::advanceRequested);
    connect(&client, &ReliableClient::revisionChanged, this, [this] {
        m_timeline->setInputs(inputs());
        renderHeader();
        renderFooter();
    });
    // The mode line tells whether the own key is unlocked.
    connect(&dh, &DhController::keysChanged, this, &ConversationPane::renderHeader);
}

// The presentation scope is looked up from this widget, so the choice between own header and none
// is made again on each show.
void ConversationPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    renderHeader();
}

// Only without an edition presentation: with one, its app bar carries title and mode.
void ConversationPane::renderHeader() {
    const bool shown = PresentationScope::of(this) == nullptr;
    m_header->setVisible(shown);
    if (!shown) return;
    auto* layout = static_cast<QVBoxLayout*>(m_header->layout());
    // takeAt hands over the layout item but not its widget, so both are deleted. The header is
    // rebuilt from nothing on every call, and no pointer into it is kept in a member.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const ChatEntry entry = m_directory.entry(m_key.text());
    const auto addLarge = [&](const QString& text) {
        auto* label = new QLabel(text, m_header);
        label->setObjectName(QStringLiteral("conversationTitle"));
        setTextStyle(label, TextStyle::TitleLarge);
        layout->addWidget(label);
    };
    // A community gets one tile and ends here; everything after this block is for a chat with a
    // peer.
    if (entry.community()) {
        const bool channel = entry.type == QStringLiteral("channel");
        auto* tile = new ListRow(channel ? Icon::Campaign : Icon::Groups, m_header);
        tile->setObjectName(QStringLiteral("conversationCommunity"));
        const QString kind = l10n::tr(channel ? "s190" : "s191");
        tile->setHeadline(entry.title);
        tile->setSupportingText(l10n::tr("s094", {kind}));
        tile->setTrailingIcon(Icon::ChevronRight);
        connect(tile, &QPushButton::clicked, this, &ConversationPane::communityInfoRequested);
        layout->addWidget(tile);
        return;
    }
    const QString peer = entry.peer.trimmed();
    auto* row = new QWidget(m_header);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* recipient = new QLineEdit(peer, row);
    recipient->setObjectName(QStringLiteral("conversationPeer"));
    recipient->setReadOnly(true);
    recipient->setPlaceholderText(l10n::tr("s096"));
    recipient->setAccessibleName(l10n::tr("s096"));
    recipient->addAction(materialIcon(Icon::Person), QLineEdit::LeadingPosition);
    auto* contact = makeIconButton(Icon::PersonAdd, "s095", QStringLiteral("conversationContact"), row);
    contact->setEnabled(!peer.isEmpty());
    connect(contact, &QToolButton::clicked, this, [this, peer] { Q_EMIT contactRequested(peer); });
    rowLayout->addWidget(recipient, 1);
    rowLayout->addWidget(contact);
    layout->addWidget(row);
    // The chat's title and the saved contact name are separate lines, and both appear when both
    // exist.
    if (!entry.title.isEmpty()) addLarge(entry.title);
    const ContactMap contacts = m_directory.contacts();
    if (contacts && contacts->contains(peer)) addLarge(m_directory.name(peer));
    // At most one of the three mode flags is set, and an unknown mode leaves them all false. The
    // other facts come from the key controller, which is why keysChanged also redraws the header.
    ModeFacts facts;
    facts.otp = entry.mode == QStringLiteral("otp");
    facts.cloud = entry.mode == QStringLiteral("cloud");
    facts.dh = entry.mode == QStringLiteral("dh");
    facts.pinned = m_dh.enabled(peer);
    facts.unlocked = m_dh.identity().has_value();
    facts.peerRequiresDh = m_dh.requiresDhFor(peer);
    auto* mode = new QLabel(l10n::tr(modeLineKey(facts)), m_header);
    mode->setObjectName(QStringLiteral("conversationMode"));
    mode->setProperty("role", QStringLiteral("caption"));
    mode->setWordWrap(true);
    layout->addWidget(mode);
}

void ConversationPane::renderFooter() {
    ChatEntry entry;
    try {
        entry = m_directory.entry(m_key.text());
    } catch (const StateError&) {
        // A chat the directory does not know: nothing to join.
    }
    m_joinLine->render(entry, m_joining);
    m_preparation->render(m_composer.pendingVisible, m_composer.pendingText, m_composer.outgoingProcessing);
    m_replyPreview->render(m_composer.reply);
}

// Kept as a member because revisions and joins redraw the footer too, and must show the same
// composer state.
void ConversationPane::setComposerState(const ComposerState& state) {
    m_composer = state;
    renderFooter();
}

// The id is not cleared afterwards: every later snapshot carries it until another call replaces
// it.
void ConversationPane::follow(const QString& clientMessageId) {
    m_followClientId = clientMessageId;
    m_timeline->setInputs(inputs());
}

// The flag blocks a second join while one runs. It is set before the redraw so the join line shows
// it, and both outcomes, joinTask and showJoinFailure, clear it.
void ConversationPane::join() {
    if (m_joining) return;
    m_joining = true;
    renderFooter();
    launch(this, joinTask(), &ConversationPane::showJoinFailure);
}

QCoro::Task<void> ConversationPane::joinTask() {
    QPointer<ConversationPane> self(this);
    const ChatEntry entry = m_directory.entry(m_key.text());
    ordered_json body = {{directory_keys::kId, entry.chatId.toStdString()}};
    QCoro::Task<void> joining =
        m_directory.communityAction(QString::fromLatin1(directory_keys::kActionJoin), std::move(body));
    co_await std::move(joining);
    // Opening another chat may have destroyed this pane during the request. The join itself
    // stands, but there is nothing left to redraw or signal.
    if (!self) co_return;
    m_joining = false;
    renderFooter();
    Q_EMIT joined();
}

void ConversationPane::showJoinFailure(std::exception_ptr) {
    // Whatever went wrong, the entry stays as it was and the user may try again.
    m_joining = false;
    renderFooter();
    Q_EMIT noticeRaised(l10n::tr("s106"));
}

ConversationPane::~ConversationPane() = default;

std::vector<ordered_json> ConversationPane::chatMessages(ReliableClient& client, DirectoryController& directory,
                                                         const ChatKey& key, std::optional<qint64> unreadAfter) {
    const qint64 deletedThrough = directory.deletedThrough(key.text());
    // The directory keeps each chat's stored messages as commits merge them,
    // so a rebuild costs the chat, not the account; a stored list out of order
    // (or a record without sequence) is walked whole.
    const std::vector<const StoredMessage*>* indexed = nullptr;
    try {
        indexed = directory.storedMessages(key.text());
    } catch (const TypeError&) {
        // A record without sequence: the walk below reads it as the timeline always did.
    }
    // Declared outside the branch because the iterators below point into it. Its pointers refer to
    // messages inside the account document, which must not change before the copies at the end are
    // made; nothing in this function suspends.
    std::vector<const StoredMessage*> walked;
    if (!indexed) {
        const AccountDocument& document = client.document();
        for (qsizetype i = 0; i < document.messageCount(); ++i) {
            const StoredMessage& message = document.storedMessage(i);
            // A record without sequence counts as -1, so a deletion mark of -1 or higher leaves it
            // out.
            if (message_record::sequence(message).value_or(-1) <= deletedThrough) continue;
            if (message_record::conversationKey(message, client.userId()) != key) continue;
            walked.push_back(&message);
        }
    }
    // Indexed messages ascend, so the deletion mark is one cut.
    const auto begin =
        indexed
            ? std::partition_point(indexed->begin(), indexed->end(),
                                   [&](const StoredMessage* message) { return *message->sequence() <= deletedThrough; })
            : walked.cbegin();
    // cend() matches the iterator type of the const index, as the conditional needs one common
    // type.
    const auto end = indexed ? indexed->end() : walked.cend();
    // The timeline reads only the edges of this list (the fallback's last read
    // and first unread messages, the newest ones that just left the outbox),
    // so a long chat is not copied whole on every rebuild.
    const auto isUnread = [&](const StoredMessage* message) {
        // Without unreadAfter nothing is unread: firstUnread becomes the end, and the few read
        // messages before it already lie within the newest ones.
        return unreadAfter && message_record::sequence(*message).value_or(0) > *unreadAfter;
    };
    // The index ascends, so a binary search finds the border. The walked list may be out of order
    // and is searched from the front.
    const auto firstUnread =
        indexed ? std::partition_point(begin, end, std::not_fn(isUnread)) : std::find_if(begin, end, isUnread);
    const auto readKept = std::min<std::ptrdiff_t>(firstUnread - begin, kKeptRead);
    const auto unreadKept = std::min<std::ptrdiff_t>(end - firstUnread, kKeptUnread);
    // Each count is capped by what is there, so the iterators stay in range in a short chat.
    const auto newest = end - std::min<std::ptrdiff_t>(end - begin, kKeptNewest);
    // Around the unread mark, then the newest: the first stops where the second starts.
    const auto firstKept = firstUnread - readKept;
    const auto firstEnd = firstUnread + unreadKept;
    std::vector<ordered_json> messages;
    // Example: sequences 1 to 300, nothing deleted, unreadAfter 150. This loop copies 146 to 181
    // and the next one 201 to 300, leaving a gap between them. With unreadAfter 250 the first
    // window would start at 246, past the newest block's start, so this loop copies nothing and no
    // message appears twice.
    for (auto it = firstKept; it != firstEnd && it < newest; ++it) messages.push_back((*it)->json());
    for (auto it = newest; it != end; ++it) messages.push_back((*it)->json());
    return messages;
}

// Copies the chat's entries in outbox order. The deletion mark is not applied here.
std::vector<ordered_json> ConversationPane::chatOutbox(ReliableClient& client, const ChatKey& key) {
    const AccountDocument& document = client.document();
    std::vector<ordered_json> entries;
    for (qsizetype i = 0; i < document.outboxSize(); ++i) {
        const ordered_json& entry = document.outboxEntry(i);
        if (message_record::conversationKey(entry, client.userId()) == key) entries.push_back(entry);
    }
    return entries;
}

TimelineItemBuilder ConversationPane::plainTextBuilder(DhController& dh) {
    // The timeline may call the builder long after this function returns, so the controller is
    // held through a guarded pointer.
    QPointer<DhController> keys(&dh);
    return [keys](const ordered_json& message, bool, QWidget* parent) -> QWidget* {
        auto* label = new QLabel(parent);
        label->setObjectName(QStringLiteral("timelineText"));
        label->setWordWrap(true);
        // Markup inside a message is shown as typed and not interpreted.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPointer<QLabel> target(label);
        // The label is returned at once, still empty, and gets its text when decoding ends. The
        // message is copied into the coroutine, as the reference need not outlast this call. On
        // failure the label shows the error in place of the text.
        launch(label, showDecoded(target, keys, message), [target](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const Error& failure) {
                if (target) target->setText(l10n::localizedMessage(failure));
            } catch (const std::exception&) {
                if (target) target->setText(l10n::tr("s205"));
            }
        });
        return label;
    };
}

// Builds a complete snapshot each time, so callers replace the timeline's inputs and never patch
// them. Two read positions go in: readSequence is the marker fixed at open, which keeps the
// divider in place, while readCursor is the directory's current read mark and moves on.
TimelineInputs ConversationPane::inputs() {
    TimelineInputs inputs;
    const ChatEntry entry = m_directory.entry(m_key.text());
    inputs.chatId = entry.chatId;
    inputs.peerId = entry.peer.trimmed();
    inputs.readSequence = m_unreadMarker;
    inputs.openAtUnread = m_hasUnread;
    inputs.focusSequence = m_focusSequence;
    inputs.followClientMessageId = m_followClientId;
    inputs.cached =
        chatMessages(m_client, m_directory, m_key, m_hasUnread ? std::optional(m_unreadMarker) : std::nullopt);
    inputs.pending = chatOutbox(m_client, m_key);
    // Takes the last stored message as the latest, the highest sequence when the list ascends; an
    // empty chat gives 0.
    inputs.latestSequence = inputs.cached.empty() ? 0 : message_record::sequence(inputs.cached.back()).value_or(0);
    const auto index = m_directory.chatByKey();
    const ChatEntry* listed = index ? index->find(m_key.text()) : nullptr;
    inputs.unreadCount = listed ? listed->unread : 0;
    inputs.readCursor = m_directory.readThrough(m_key.text());
    // For other chats the next-channel fields keep their defaults, as they do when no further
    // unread channel is found.
    if (entry.type == QStringLiteral("channel")) {
        const ChatList chats = m_directory.chats();
        if (chats) {
            if (const auto next = nextUnreadChannel(*chats, m_key.text())) {
                inputs.nextChannelKey = next->key();
                inputs.nextChannelTitle = next->title;
                inputs.canAdvanceChannel = true;
            }
        }
    }
    return inputs;
}

void ConversationPane::setChatShown(bool shown) {
    m_chatShown = shown;
    markReadIfInFront();
}

void ConversationPane::onRead(qint64 sequence) {
    // Scrolling back reports lower sequences, which must not lower the mark.
    m_readSequence = std::max(m_readSequence, sequence);
    markReadIfInFront();
}

void ConversationPane::setForeground(bool foreground) {
    m_foreground = foreground;
    markReadIfInFront();
}

// Called after each change that could open the way. Progress held back here is not lost:
// m_readSequence keeps it until a later call finds all conditions met.
void ConversationPane::markReadIfInFront() {
    if (!m_chatShown || !m_foreground || !isVisible() || m_readSequence <= m_markedThrough) return;
    // Raised before the request starts, so reports arriving meanwhile do not send the same mark
    // again. From a marker of 12, a report of 15 sends 15, a following 14 sends nothing, and 18
    // sends again.
    m_markedThrough = m_readSequence;
    launch(this, markRead(m_key, m_readSequence), &ConversationPane::ignoreReadFailure);
}

// The key is a copy held in the coroutine frame, and no member of the pane is used after the wait.
QCoro::Task<void> ConversationPane::markRead(ChatKey key, qint64 upTo) {
    QPointer<DirectoryController> directory(&m_directory);
    co_await directory->markRead(key.text(), upTo);
}

// Going back to the marker from opening, not to the last success, is enough: m_readSequence still
// holds the highest value. After a failed 15 from marker 12, even a repeated report of 15 sends it
// again.
void ConversationPane::ignoreReadFailure(std::exception_ptr) {
    // The next report tries again.
    m_markedThrough = m_unreadMarker;
}

}  // namespace tarvo
