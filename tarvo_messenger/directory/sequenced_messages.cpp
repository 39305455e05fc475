#include "tarvo_messenger/directory/sequenced_messages.h"

#include <algorithm>
#include <utility>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "tarvo_messenger/directory/directory_state.h"

namespace tarvo {

SequencedMessages::SequencedMessages(const ReliableClient& client) : m_client(client) {}

SequencedMessages::~SequencedMessages() = default;

void SequencedMessages::refresh() {
    const qint64 revision = m_client.revision();
    if (m_revision == revision) return;
    const AccountDocument& current = m_client.document();
    if (m_document && m_document->sharesMessages(current)) {
        m_revision = revision;
        return;
    }
    auto document = std::make_shared<const AccountDocument>(current);
    // Each sequence is read once, not once per comparison.
    std::vector<std::pair<qint64, const StoredMessage*>> order;
    order.reserve(std::size_t(document->messageCount()));
    for (qsizetype i = 0; i < document->messageCount(); ++i) {
        const StoredMessage& message = document->storedMessage(i);
        order.emplace_back(DirectoryState::sequence(message), &message);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    List all;
    all.reserve(order.size());
    QHash<QString, List> byConversation;
    const QString& me = m_client.userId();
    for (const auto& [sequence, message] : order) {
        all.push_back(message);
        byConversation[conversationKey(*message, me)].push_back(message);
    }
    m_all = std::move(all);
    m_byConversation = std::move(byConversation);
    m_document = std::move(document);
    m_revision = revision;
}

const SequencedMessages::List& SequencedMessages::all() {
    refresh();
    return m_all;
}

const SequencedMessages::List& SequencedMessages::of(const QString& key) {
    refresh();
    static const List none;
    const auto it = m_byConversation.constFind(key);
    return it == m_byConversation.cend() ? none : *it;
}

}  // namespace tarvo
