#include "tarvo_messenger/directory/chat_list_builder.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory/directory_state.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = directory_keys;

// What one stored message record says, read once per record.
struct ChatListBuilder::Facts {
    const StoredMessage* record = nullptr;  // identity of the stored record
    qint64 sequence = 0;
    int conversation = -1;
    bool fromMe = false;
    bool toMe = false;
    bool community = false;  // ReliableClient::isCommunityMessage
};

// What one version of the module says of one conversation; each part is
// read when first needed, so a value of the wrong type fails only the builds
// that read it, and fails each of them.
struct ChatListBuilder::Conversation {
    std::optional<const ordered_json*> record;
    std::optional<bool> deleted;
    std::optional<qint64> through;
    std::optional<bool> subscribed;
    std::optional<qint64> joined;
    std::optional<qint64> read;
    std::optional<const ordered_json*> unreadCrypto;
    std::optional<bool> pinned;
    std::optional<ChatEntry> entry;
};

namespace {

template <typename T, typename Make>
const T& once(std::optional<T>& slot, Make make) {
    if (!slot) slot.emplace(make());
    return *slot;
}

// Sort key of one entry: pinned, pending, newest, then key by UTF-16 code units.
struct Rank {
    bool pinned;
    bool pending;
    qint64 lastSequence;
    const QString* key;
    qsizetype index;
};

bool ranksBefore(const Rank& a, const Rank& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.pending != b.pending) return a.pending;
    if (a.lastSequence != b.lastSequence) return a.lastSequence > b.lastSequence;
    return *a.key < *b.key;
}

}  // namespace

ChatListBuilder::ChatListBuilder(QString userId) : m_userId(std::move(userId)), m_userIdUtf8(toStd(m_userId)) {}

ChatListBuilder::~ChatListBuilder() = default;

int ChatListBuilder::intern(const QString& key) {
    auto it = m_ids.constFind(key);
    if (it != m_ids.cend()) return *it;
    const int id = int(m_keys.size());
    m_keys.append(key);
    m_ids.insert(key, id);
    return id;
}

ChatListBuilder::Facts ChatListBuilder::factsOf(const StoredMessage& message) {
    Facts facts;
    facts.record = &message;
    facts.sequence = DirectoryState::sequence(message);
    facts.conversation = intern(conversationKey(message, m_userId));
    facts.fromMe = message_record::hasText(message, account_keys::kSenderId, m_userIdUtf8);
    facts.toMe = message_record::hasText(message, account_keys::kRecipientId, m_userIdUtf8);
    facts.community = message_record::isCommunity(message);
    return facts;
}

std::vector<ChatListBuilder::Facts> ChatListBuilder::readMessages(const AccountDocument& document) {
    const qsizetype count = document.messageCount();
    std::vector<Facts> next;
    next.reserve(std::size_t(count));
    // Stored records keep their address across commits; a new message shifts
    // the ones after it, so the walk follows the last match before it asks
    // the index.
    std::optional<QHash<const StoredMessage*, std::size_t>> known;
    std::size_t guess = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const StoredMessage& message = document.storedMessage(i);
        if (guess < m_facts.size() && m_facts[guess].record == &message) {
            next.push_back(m_facts[guess++]);
            continue;
        }
        if (!known) {
            known.emplace();
            known->reserve(qsizetype(m_facts.size()));
            for (std::size_t j = 0; j < m_facts.size(); ++j) known->insert(m_facts[j].record, j);
        }
        auto it = known->constFind(&message);
        if (it != known->cend()) {
            next.push_back(m_facts[*it]);
            guess = *it + 1;
        } else {
            next.push_back(factsOf(message));
        }
    }
    return next;
}

void ChatListBuilder::useState(std::shared_ptr<const DirectoryState> state) {
    if (state == m_state) return;
    m_state = std::move(state);
    m_conversations.clear();
    m_recordIds.reset();
}

ChatListBuilder::Conversation& ChatListBuilder::conversation(int id) {
    // Ids are handed out before their conversation is first asked for.
    if (std::size_t(id) >= m_conversations.size()) m_conversations.resize(std::size_t(m_keys.size()));
    return m_conversations[std::size_t(id)];
}

const ordered_json* ChatListBuilder::record(int id) {
    return once(conversation(id).record, [&] { return m_state->record(m_keys.at(id)); });
}

bool ChatListBuilder::deleted(int id) {
    return once(conversation(id).deleted, [&] { return m_state->hasDeletion(m_keys.at(id)); });
}

qint64 ChatListBuilder::through(int id) {
    return once(conversation(id).through, [&] { return m_state->deletedThrough(m_keys.at(id)); });
}

bool ChatListBuilder::subscribed(int id) {
    return once(conversation(id).subscribed, [&] { return m_state->subscribed(m_keys.at(id)); });
}

qint64 ChatListBuilder::joined(int id) {
    return once(conversation(id).joined, [&] { return DirectoryState::joinedSequence(*record(id)); });
}

qint64 ChatListBuilder::readMark(int id) {
    return once(conversation(id).read, [&] { return m_state->readMark(m_keys.at(id)); });
}

bool ChatListBuilder::unreadCrypto(int id, qint64 sequence) {
    const ordered_json* sequences =
        once(conversation(id).unreadCrypto, [&] { return m_state->unreadCrypto(m_keys.at(id)); });
    return sequences && sequences->contains(std::to_string(sequence));
}

bool ChatListBuilder::pinned(int id) {
    return once(conversation(id).pinned, [&] { return m_state->pinned(m_keys.at(id)); });
}

const ChatEntry& ChatListBuilder::baseEntry(int id) {
    return once(conversation(id).entry, [&] { return m_state->entry(m_keys.at(id)); });
}

QList<ChatEntry> ChatListBuilder::build(std::shared_ptr<const AccountDocument> document,
                                        std::shared_ptr<const DirectoryState> state) {
    useState(std::move(state));
    std::vector<Facts> facts = readMessages(*document);
    if (!m_recordIds) {
        std::vector<int> ids;
        for (const QString& chatId : m_state->records()->ids()) ids.push_back(intern(ChatKey::forChat(chatId).text()));
        m_recordIds = std::move(ids);
    }

    // Entries in the order they were first met, found through their key's id.
    std::vector<ChatEntry> entries;
    std::vector<int> ids;
    std::vector<int> slots;
    const auto entryOf = [&](int id) -> ChatEntry& {
        if (std::size_t(id) >= slots.size()) slots.resize(m_keys.size(), -1);
        int& slot = slots[std::size_t(id)];
        if (slot < 0) {
            slot = int(entries.size());
            entries.push_back(baseEntry(id));
            ids.push_back(id);
        }
        return entries[std::size_t(slot)];
    };

    for (int id : *m_recordIds) {
        if (!deleted(id) && subscribed(id)) entryOf(id);
    }

    for (const Facts& message : facts) {
        const int id = message.conversation;
        if (message.sequence <= through(id)) continue;
        if (ChatKey::fromText(m_keys.at(id)).isChat() && !record(id)) continue;
        if (!subscribed(id)) continue;
        ChatEntry& entry = entryOf(id);
        entry.lastSequence = std::max(entry.lastSequence, message.sequence);
        // A community message is incoming after the viewer joined; the
        // conversation is the community's own, so it is subscribed here.
        const bool incoming = message.toMe || (message.community && message.sequence > joined(id));
        if (!incoming || message.fromMe) continue;
        if (message.sequence > readMark(id) || unreadCrypto(id, message.sequence)) ++entry.unread;
    }

    for (qsizetype i = 0; i < document->outboxSize(); ++i) {
        const int id = intern(conversationKey(document->outboxEntry(i), m_userId));
        // A queued send always has its record; should one ever lack it, the
        // list leaves it out rather than fail as a whole.
        if (ChatKey::fromText(m_keys.at(id)).isChat() && !record(id)) continue;
        entryOf(id).pending = true;
    }

    std::vector<Rank> ranks;
    ranks.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ranks.push_back(
            {pinned(ids[i]), entries[i].pending, entries[i].lastSequence, &m_keys.at(ids[i]), qsizetype(i)});
    }
    std::sort(ranks.begin(), ranks.end(), ranksBefore);

    QList<ChatEntry> list;
    list.reserve(qsizetype(ranks.size()));
    for (const Rank& rank : ranks) list.append(std::move(entries[std::size_t(rank.index)]));
    m_facts = std::move(facts);
    m_document = std::move(document);
    return list;
}

}  // namespace tarvo
