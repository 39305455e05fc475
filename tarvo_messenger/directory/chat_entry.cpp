#include "tarvo_messenger/directory/chat_entry.h"

#include "message_pipeline/account/chat_key.h"
#include "tarvo_messenger/directory/directory_keys.h"

namespace tarvo {

namespace keys = directory_keys;

QString ChatEntry::key() const {
    return ChatKey::of(chatId, peer).text();
}

bool ChatEntry::community() const {
    return type == QLatin1String(keys::kTypeGroup) || type == QLatin1String(keys::kTypeChannel);
}

bool ChatEntry::canWrite() const {
    if (!community()) return true;
    if (viewerRole.isEmpty()) return false;
    return type == QLatin1String(keys::kTypeGroup) || viewerRole == QLatin1String(keys::kRoleOwner) ||
           viewerRole == QLatin1String(keys::kRoleAdmin);
}

ChatIndex::ChatIndex(ChatList list) : m_list(std::move(list)) {
    m_positions.reserve(m_list->size());
    m_keys.reserve(m_list->size());
    for (qsizetype i = 0; i < m_list->size(); ++i) {
        QString key = m_list->at(i).key();
        m_positions.insert(key, i);
        m_keys.append(std::move(key));
    }
}

const ChatEntry* ChatIndex::find(const QString& key) const {
    auto it = m_positions.constFind(key);
    return it == m_positions.cend() ? nullptr : &m_list->at(*it);
}

std::optional<ChatEntry> nextUnreadChannel(const QList<ChatEntry>& entries, const QString& currentKey) {
    const qsizetype n = entries.size();
    qsizetype start = -1;
    for (qsizetype i = 0; i < n; ++i) {
        if (entries[i].key() == currentKey) {
            start = i;
            break;
        }
    }
    for (qsizetype step = 1; step <= n; ++step) {
        const ChatEntry& entry = entries[(start + step) % n];
        if (entry.unread > 0 && entry.type == QLatin1String(keys::kTypeChannel) && entry.key() != currentKey) {
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace tarvo
