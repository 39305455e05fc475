#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "tarvo_messenger/directory/chat_entry.h"

namespace tarvo {

class AccountDocument;
class DirectoryState;
class StoredMessage;

// Builds the ordered chat list from the account document and the directory
// module. What it learns of each stored message is kept between builds by
// conversation, keyed on the identity of the shared, immutable stored
// records, and so is each conversation's count of its messages while the
// module stays the same: after a commit that merged messages (new ones, an
// older page, a replaced record) only the records that changed are read and
// only their conversations counted again; the rest of a build is a pass over
// the conversations and their sort. A new module counts again only the
// conversations whose deletion, chat record, read mark or unread sealed
// messages it changed. The builder holds the values it has read, so an address it
// remembers is never reused for another value.
class ChatListBuilder {
public:
    explicit ChatListBuilder(QString userId);
    ~ChatListBuilder();
    ChatListBuilder(const ChatListBuilder&) = delete;
    ChatListBuilder& operator=(const ChatListBuilder&) = delete;

    // The chat list: subscribed records without deletion, conversations with
    // visible messages and conversations with queued sends, with unread
    // counts and pending marks, ordered pinned, pending, last sequence
    // (newest first), key. state must be the module of document. Throws
    // TypeError for a stored value of the wrong JSON type.
    QList<ChatEntry> build(std::shared_ptr<const AccountDocument> document,
                           std::shared_ptr<const DirectoryState> state);

private:
    struct Facts;
    struct Conversation;
    struct Summary;

    int intern(const QString& key);
    Facts factsOf(const StoredMessage& message);
    // Brings the messages by conversation to document's.
    void readMessages(std::shared_ptr<const AccountDocument> document);
    // Applies what changed since m_document; false when it cannot be told.
    bool readChanges(const AccountDocument& document);
    std::vector<Facts>& messagesOf(int id);
    // The conversation's last visible sequence and unread count; nullopt
    // when none of its messages lists it.
    const std::optional<Summary>& summary(int id);
    // The conversations whose counts may read differently under after than
    // under before; nullopt when that cannot be told.
    std::optional<std::vector<int>> countedDifferently(const DirectoryState& before, const DirectoryState& after);
    void useState(std::shared_ptr<const DirectoryState> state);
    Conversation& conversation(int id);
    const nlohmann::ordered_json* record(int id);
    bool deleted(int id);
    qint64 through(int id);
    bool subscribed(int id);
    qint64 joined(int id);
    qint64 readMark(int id);
    bool unreadCrypto(int id, qint64 sequence);
    bool pinned(int id);
    const ChatEntry& baseEntry(int id);

    QString m_userId;
    std::string m_userIdUtf8;
    // Conversation keys ever met, by interned id.
    QStringList m_keys;
    QHash<QString, int> m_ids;
    // What the current module says of each conversation, filled on demand.
    std::shared_ptr<const DirectoryState> m_state;
    std::vector<Conversation> m_conversations;
    std::optional<std::vector<int>> m_recordIds;
    // What each of m_document's stored messages says, by conversation id,
    // in no particular order.
    std::shared_ptr<const AccountDocument> m_document;
    std::vector<std::vector<Facts>> m_messages;
    // Each conversation's summary under m_state, made when first needed.
    std::vector<std::optional<std::optional<Summary>>> m_summaries;
};

}  // namespace tarvo
