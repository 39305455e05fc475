/*
 * Keeps pointers to a client's stored messages sorted by sequence, as one whole list and split by
 * conversation key. The public reads first call refresh(), which compares the client's revision,
 * tries update() with the difference between the held document and the current one, and falls back
 * to rebuild(). The conversation lists are brought up to date there, while the whole list may only
 * be marked stale and is then read again when all() asks for it.
 */
#include "tarvo_messenger/directory/sequenced_messages.h"

#include <algorithm>
#include <utility>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "tarvo_messenger/directory/directory_state.h"

namespace tarvo {

namespace {

// std::upper_bound passes the value first and std::lower_bound the element first, hence two
// comparisons with mirrored arguments.
bool sequenceBefore(qint64 sequence, const StoredMessage* message) {
    return sequence < DirectoryState::sequence(*message);
}

bool beforeSequence(const StoredMessage* message, qint64 sequence) {
    return DirectoryState::sequence(*message) < sequence;
}

}  // namespace

SequencedMessages::SequencedMessages(const ReliableClient& client) : m_client(client) {}

SequencedMessages::~SequencedMessages() = default;

void SequencedMessages::refresh() {
    const qint64 revision = m_client.revision();
    if (m_revision == revision) return;
    const AccountDocument& current = m_client.document();
    // The messages are the same, so only the revision moves on. m_document stays the older
    // document, which the indexed pointers belong to.
    if (m_document && m_document->sharesMessages(current)) {
        m_revision = revision;
        return;
    }
    auto document = std::make_shared<const AccountDocument>(current);
    // Whatever fails here leaves nothing indexed, so the next call starts over.
    const std::shared_ptr<const AccountDocument> indexed = std::exchange(m_document, nullptr);
    m_revision = -1;
    // indexed stays alive on the stack until update() is done, because the lists being changed and
    // the removed messages still point into it.
    if (!(indexed && update(*indexed, *document))) rebuild(*document);
    m_document = std::move(document);
    m_revision = revision;
}

bool SequencedMessages::update(const AccountDocument& indexed, const AccountDocument& document) {
    if (!m_ascending) return false;
    const std::optional<MessageList::Difference> changes = document.messageChangesSince(indexed);
    if (!changes || !changes->ascending) return false;
    const QString& me = m_client.userId();
    for (const StoredMessage* gone : changes->removed) {
        const qint64 sequence = DirectoryState::sequence(*gone);
        auto found = m_byConversation.find(conversationKey(*gone, me));
        if (found == m_byConversation.end()) return false;
        List& list = *found;
        // The search lands on the first message with this sequence; the walk past equal ones then
        // finds the removed one by address.
        auto at = std::lower_bound(list.begin(), list.end(), sequence, beforeSequence);
        while (at != list.end() && *at != gone && DirectoryState::sequence(**at) == sequence) ++at;
        if (at == list.end() || *at != gone) return false;
        list.erase(at);
    }
    // The list ascends, so within one conversation the stored order is the
    // order of sequences, as long as no sequence is there twice.
    const qsizetype known = qsizetype(m_all.size());
    // A pure append can extend m_all in place: with 5 messages known, additions at 5 and 6
    // qualify, while an older page at 0 and 1, or a removal, leaves m_all stale.
    bool appended = changes->removed.empty() && !m_allStale;
    for (std::size_t i = 0; i < changes->added.size(); ++i) {
        const qsizetype index = changes->added[i];
        appended = appended && index == known + qsizetype(i);
        const StoredMessage& message = document.storedMessage(index);
        const qint64 sequence = DirectoryState::sequence(message);
        List& list = m_byConversation[conversationKey(message, me)];
        const auto at = std::upper_bound(list.begin(), list.end(), sequence, sequenceBefore);
        // upper_bound stops behind equal sequences, so a twin would sit directly before the
        // insertion point. Its right order cannot be told from the sequence alone.
        if (at != list.begin() && DirectoryState::sequence(**(at - 1)) == sequence) return false;
        list.insert(at, &message);
    }
    if (appended) {
        for (const qsizetype index : changes->added) m_all.push_back(&document.storedMessage(index));
    } else {
        m_allStale = true;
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
    const auto bySequence = [](const auto& a, const auto& b) { return a.first < b.first; };
    const bool ascending = std::is_sorted(order.begin(), order.end(), bySequence);
    // The stable sort keeps equal sequences in stored order. While ascending is false, update()
    // refuses, so a change of the messages is indexed from scratch until the stored list ascends.
    if (!ascending) std::stable_sort(order.begin(), order.end(), bySequence);

    List all;
    all.reserve(order.size());
    QHash<QString, List> byConversation;
    const QString& me = m_client.userId();
    for (const auto& [sequence, message] : order) {
        all.push_back(message);
        byConversation[conversationKey(*message, me)].push_back(message);
    }
    m_all = std::move(all);
    m_allStale = false;
    m_byConversation = std::move(byConversation);
    m_ascending = ascending;
}

const SequencedMessages::List& SequencedMessages::all() {
    refresh();
    if (m_allStale) {
        // Only a list that ascends is left stale: its stored order is the order.
        m_all.clear();
        m_all.reserve(std::size_t(m_document->messageCount()));
        for (qsizetype i = 0; i < m_document->messageCount(); ++i) m_all.push_back(&m_document->storedMessage(i));
        m_allStale = false;
    }
    return m_all;
}

const SequencedMessages::List& SequencedMessages::of(const QString& key) {
    refresh();
    static const List none;
    const auto it = m_byConversation.constFind(key);
    return it == m_byConversation.cend() ? none : *it;
}

bool SequencedMessages::inStoredOrder() {
    refresh();
    return m_ascending;
}

}  // namespace tarvo
