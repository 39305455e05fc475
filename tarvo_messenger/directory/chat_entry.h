#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace tarvo {

// One row of the chat list: a plain value built from a chat record (or a
// direct chat's peer id) and completed with the counts of the chat list.
struct ChatEntry {
    QString peer;    // other participant; "community:" + chat id for a community
    QString chatId;  // empty for a direct chat without record
    QString mode;    // "cloud", "dh", "otp"; "legacy" without record
    QString title;
    QString type;        // "", "group" or "channel"
    QString viewerRole;  // "", "owner", "admin" or "member"
    bool muted = false;
    qint64 lastSequence = 0;  // highest visible sequence, 0 when none
    int unread = 0;
    bool pending = false;  // the outbox holds a send of this chat

    // The conversation key: "@" + chat id, else the peer.
    QString key() const;
    bool community() const;
    // Members of a channel only read; a community without a role is closed.
    bool canWrite() const;

    bool operator==(const ChatEntry&) const = default;
};

// The shared, read-only chat list.
using ChatList = std::shared_ptr<const QList<ChatEntry>>;

// The entries of one chat list by conversation key, in list order.
class ChatIndex {
public:
    explicit ChatIndex(ChatList list);

    // The entry under key, nullptr when the list has none.
    const ChatEntry* find(const QString& key) const;
    bool contains(const QString& key) const { return m_positions.contains(key); }
    // The keys in list order.
    const QStringList& keys() const { return m_keys; }
    const QList<ChatEntry>& entries() const { return *m_list; }
    qsizetype size() const { return m_keys.size(); }

private:
    ChatList m_list;
    QHash<QString, qsizetype> m_positions;
    QStringList m_keys;
};

// The next channel with unread messages after the current chat, wrapping
// around; with no current chat (or one not in the list) the walk starts at the
// first entry. The current chat itself is never the answer.
std::optional<ChatEntry> nextUnreadChannel(const QList<ChatEntry>& entries, const QString& currentKey);

}  // namespace tarvo
