#pragma once

#include <QString>

namespace tarvo {

// The key of one conversation: "@" + chat id for a conversation with a server
// chat id, else the other user's id (a direct chat without record), e.g.
// "@0123456789abcdef0123456789abcdef" or "bob". Directory maps ("read",
// "pinned", ...) are keyed by its text.
class ChatKey {
public:
    static constexpr char16_t kPrefix = u'@';

    ChatKey() = default;
    // "@" + chatId.
    static ChatKey forChat(const QString& chatId);
    // "@" + chatId when chatId is not empty, else peerId.
    static ChatKey of(const QString& chatId, const QString& peerId);
    // A key as stored or passed around; its form is not checked.
    static ChatKey fromText(QString text);

    const QString& text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    // True for an "@" key, which names a chat record.
    bool isChat() const;
    // The chat id of an "@" key, else empty.
    QString chatId() const;

    friend bool operator==(const ChatKey&, const ChatKey&) = default;

private:
    explicit ChatKey(QString text) : m_text(std::move(text)) {}

    QString m_text;
};

}  // namespace tarvo
