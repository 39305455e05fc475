#include "tarvo_messenger/directory/chat_list_builder.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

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

// What one conversation's visible messages add to its entry.
struct ChatListBuilder::Summary {
    qint64 lastSequence = 0;
    int unread = 0;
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

// Equal and of the same JSON types throughout: the JSON library calls 3
// and 3.0 equal, but a read of an integer tells them apart.
bool sameValue(const ordered_json& a, const ordered_json& b) {
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i.key() != j.key() || !sameValue(i.value(), j.value())) return false;
        }
        return true;
    }
    if (a.is_array()) return std::equal(a.begin(), a.end(), b.begin(), sameValue);
    return a == b;
}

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

std::vector<ChatListBuilder::Facts>& ChatListBuilder::messagesOf(int id) {
    if (std::size_t(id) >= m_messages.size()) m_messages.resize(std::size_t(m_keys.size()));
    if (std::size_t(id) < m_summaries.size()) m_summaries[std::size_t(id)].reset();
    return m_messages[std::size_t(id)];
}

void ChatListBuilder::readMessages(std::shared_ptr<const AccountDocument> document) {
    if (m_document && m_document->sharesMessages(*document)) {
        m_document = std::move(document);
        return;
    }
    try {
        if (!m_document || !readChanges(*document)) {
            m_messages.clear();
            m_summaries.clear();
            for (qsizetype i = 0; i < document->messageCount(); ++i) {
                const StoredMessage& message = document->storedMessage(i);
                const Facts facts = factsOf(message);
                messagesOf(facts.conversation).push_back(facts);
            }
        }
    } catch (...) {
        // Half read: the next build reads every message again.
        m_document.reset();
        m_messages.clear();
        m_summaries.clear();
        throw;
    }
    m_document = std::move(document);
}

bool ChatListBuilder::readChanges(const AccountDocument& document) {
    // Stored records keep their address across commits: only the records a
    // merge added or replaced are read, and only their conversations change.
    const std::optional<MessageList::Difference> changes = document.messageChangesSince(*m_document);
    if (!changes) return false;
    for (const StoredMessage* gone : changes->removed) {
        std::vector<Facts>& messages = messagesOf(factsOf(*gone).conversation);
        const auto at =
            std::find_if(messages.begin(), messages.end(), [&](const Facts& facts) { return facts.record == gone; });
        if (at == messages.end()) return false;
        *at = messages.back();
        messages.pop_back();
    }
    for (const qsizetype index : changes->added) {
        const Facts facts = factsOf(document.storedMessage(index));
        messagesOf(facts.conversation).push_back(facts);
    }
    return true;
}

const std::optional<ChatListBuilder::Summary>& ChatListBuilder::summary(int id) {
    if (std::size_t(id) >= m_summaries.size()) m_summaries.resize(std::size_t(m_keys.size()));
    auto& slot = m_summaries[std::size_t(id)];
    if (slot) return *slot;
    std::optional<Summary> made;
    for (const Facts& message : m_messages[std::size_t(id)]) {
        if (message.sequence <= through(id)) continue;
        if (ChatKey::fromText(m_keys.at(id)).isChat() && !record(id)) continue;
        if (!subscribed(id)) continue;
        if (!made) made.emplace();
        made->lastSequence = std::max(made->lastSequence, message.sequence);
        // A community message is incoming after the viewer joined; the
        // conversation is the community's own, so it is subscribed here.
        const bool incoming = message.toMe || (message.community && message.sequence > joined(id));
        if (!incoming || message.fromMe) continue;
        if (message.sequence > readMark(id) || unreadCrypto(id, message.sequence)) ++made->unread;
    }
    slot.emplace(made);
    return *slot;
}

std::optional<std::vector<int>> ChatListBuilder::countedDifferently(const DirectoryState& before,
                                                                    const DirectoryState& after) {
    // What a conversation's counts read of the module: its deletion, its
    // chat record (membership and join), its read mark and its unread
    // sealed messages. Each map is compared entry by entry; anything out of
    // the ordinary (a map of the wrong type) counts every conversation again.
    const ordered_json* old = before.source();
    const ordered_json* now = after.source();
    if ((old && !old->is_object()) || (now && !now->is_object())) return std::nullopt;
    const auto field = [](const ordered_json* module, const char* name) -> const ordered_json* {
        if (!module) return nullptr;
        const auto it = module->find(name);
        return it == module->end() ? nullptr : &*it;
    };
    std::vector<int> changed;
    for (const char* name : {keys::kDeletions, keys::kChats, keys::kRead, keys::kUnreadCrypto}) {
        const ordered_json* was = field(old, name);
        const ordered_json* is = field(now, name);
        if ((was && !was->is_object()) || (is && !is->is_object())) return std::nullopt;
        const bool chats = std::string_view(name) == keys::kChats;
        const auto keyOf = [&](const std::string& key) {
            return intern(chats ? ChatKey::forChat(fromStd(key)).text() : fromStd(key));
        };
        std::unordered_map<std::string_view, const ordered_json*> earlier;
        if (was) {
            for (auto it = was->begin(); it != was->end(); ++it) earlier.emplace(it.key(), &it.value());
        }
        if (is) {
            for (auto it = is->begin(); it != is->end(); ++it) {
                const auto found = earlier.find(it.key());
                if (found == earlier.end()) {
                    changed.push_back(keyOf(it.key()));
                    continue;
                }
                if (!sameValue(*found->second, it.value())) changed.push_back(keyOf(it.key()));
                earlier.erase(found);
            }
        }
        for (const auto& [key, value] : earlier) changed.push_back(keyOf(std::string(key)));
    }
    return changed;
}

void ChatListBuilder::useState(std::shared_ptr<const DirectoryState> state) {
    if (state == m_state) return;
    std::optional<std::vector<int>> changed;
    if (m_state) changed = countedDifferently(*m_state, *state);
    m_state = std::move(state);
    m_conversations.clear();
    m_recordIds.reset();
    if (!changed) {
        m_summaries.clear();
        return;
    }
    // The other conversations' counts stand: only the module's other parts changed for them.
    for (const int id : *changed) {
        if (std::size_t(id) < m_summaries.size()) m_summaries[std::size_t(id)].reset();
    }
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
    readMessages(document);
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

    for (std::size_t id = 0; id < m_messages.size(); ++id) {
        if (m_messages[id].empty()) continue;
        const std::optional<Summary>& counted = summary(int(id));
        if (!counted) continue;
        ChatEntry& entry = entryOf(int(id));
        entry.lastSequence = std::max(entry.lastSequence, counted->lastSequence);
        entry.unread += counted->unread;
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
    return list;
}

}  // namespace tarvo
