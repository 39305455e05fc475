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
// module. The list is rebuilt whole, but what it learns of each stored
// message and each conversation is kept between builds, keyed on the
// identity of the shared, immutable stored values: a build after one new
// message reads only that message's JSON. The builder holds the values it
// has read, so an address it remembers is never reused for another value.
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

    int intern(const QString& key);
    Facts factsOf(const StoredMessage& message);
    std::vector<Facts> readMessages(const AccountDocument& document);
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
    // What each stored message says, in the order of m_document's messages.
    std::shared_ptr<const AccountDocument> m_document;
    std::vector<Facts> m_facts;
};

}  // namespace tarvo
