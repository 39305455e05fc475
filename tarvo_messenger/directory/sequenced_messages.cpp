#include "tarvo_messenger/directory/sequenced_messages.h"

#include <algorithm>
#include <limits>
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
    if (!appendNewer(*document)) rebuild(*document);
    m_document = std::move(document);
    m_revision = revision;
}

bool SequencedMessages::appendNewer(const AccountDocument& document) {
    // New messages arrive after what is stored: when the records indexed last
    // still come first, in the same order, only the rest is read.
    if (!m_document || !document.extendsMessages(*m_document)) return false;
    const qsizetype known = m_document->messageCount();
    const qsizetype count = document.messageCount();
    std::vector<std::pair<qint64, const StoredMessage*>> added;
    added.reserve(std::size_t(count - known));
    qint64 last = m_all.empty() ? std::numeric_limits<qint64>::min() : DirectoryState::sequence(*m_all.back());
    for (qsizetype i = known; i < count; ++i) {
        const StoredMessage& message = document.storedMessage(i);
        const qint64 sequence = DirectoryState::sequence(message);
        if (sequence < last) return false;  // out of order: the whole order is made again
        last = sequence;
        added.emplace_back(sequence, &message);
    }
    const QString& me = m_client.userId();
    for (const auto& [sequence, message] : added) {
        m_all.push_back(message);
        m_byConversation[conversationKey(*message, me)].push_back(message);
    }
    return true;
}

void SequencedMessages::rebuild(const AccountDocument& document) {
    // Each sequence is read once, not once per comparison.
    std::vector<std::pair<qint64, const StoredMessage*>> order;
    order.reserve(std::size_t(document.messageCount()));
    for (qsizetype i = 0; i < document.messageCount(); ++i) {
        const StoredMessage& message = document.storedMessage(i);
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
