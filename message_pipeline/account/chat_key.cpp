/*
 * Builds conversation keys and reads them back; the leading prefix alone tells a chat key from a
 * peer id.
 */
#include "message_pipeline/account/chat_key.h"

namespace tarvo {

ChatKey ChatKey::forChat(const QString& chatId) {
    return ChatKey(kPrefix + chatId);
}

ChatKey ChatKey::of(const QString& chatId, const QString& peerId) {
    return chatId.isEmpty() ? ChatKey(peerId) : forChat(chatId);
}

ChatKey ChatKey::fromText(QString text) {
    return ChatKey(std::move(text));
}

bool ChatKey::isChat() const {
    return m_text.startsWith(kPrefix);
}

QString ChatKey::chatId() const {
    // "@ab" gives "ab", while "bob" gives an empty string.
    return isChat() ? m_text.mid(1) : QString();
}

}  // namespace tarvo
