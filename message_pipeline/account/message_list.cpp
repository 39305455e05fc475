#include "message_pipeline/account/message_list.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = account_keys;

namespace {

using Record = MessageList::Record;

// Blocks are cut at kBlock records and split in halves past kMaxBlock, so
// every block but the last holds at least kBlock: a look-up from the rank
// table steps over at most two blocks.
constexpr std::size_t kBlock = 256;
constexpr std::size_t kMaxBlock = 2 * kBlock;
constexpr int kRankShift = 8;
static_assert(std::size_t(1) << kRankShift <= kBlock);

// Every index version gets its own number, so that an index is used only by
// the version it was made or last merged for.
std::uint64_t nextVersion() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// A message record held as its compact text only.
Record recordOf(std::string compactText) {
    return std::make_shared<const StoredMessage>(std::move(compactText), true);
}

bool isMetadataOnly(const ordered_json& record) {
    auto it = record.find(keys::kMetadataOnly);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// An incoming record's id and sequence; StateError("Invalid message") otherwise.
std::pair<std::string, qint64> readMessageKey(const ordered_json& record) {
    if (!record.is_object()) throw StateError("Invalid message");
    auto id = record.find(keys::kId);
    auto sequence = record.find(keys::kSequence);
    if (id == record.end() || !id->is_string() || sequence == record.end() || !isJsonInteger(*sequence)) {
        throw StateError("Invalid message");
    }
    try {
        return {id->get<std::string>(), asInt(*sequence, keys::kSequence)};
    } catch (const FormatError&) {
        throw StateError("Invalid message");
    }
}

// The same of a stored record, as a view into the record.
std::pair<std::string_view, qint64> messageKey(const StoredMessage& record) {
    const auto id = record.text(keys::kId);
    const auto sequence = record.sequence();
    if (!id || !sequence) throw StateError("Invalid message");
    return {*id, *sequence};
}

qint64 sequenceOf(const Record& record) {
    return messageKey(*record).second;
}

// True when the record has this compact text.
bool hasCompactText(const StoredMessage& record, const std::string& compactText) {
    if (record.text() == compactText) return true;
    return !record.isCanonical() && dumpJson(record.copyJson()) == compactText;
}

std::size_t hashOf(std::string_view id) {
    return std::hash<std::string_view>{}(id);
}

}  // namespace

struct MessageList::Block {
    std::vector<Record> records;
};

// Open addressing over the records' own ids: a slot holds a record and the
// hash of its id, so a look-up reads a record only when the hashes agree.
struct MessageList::IdIndex {
    struct Slot {
        const StoredMessage* record = nullptr;
        std::size_t hash = 0;
    };

    explicit IdIndex(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) capacity *= 2;
        slots.resize(capacity);
    }

    Slot* find(std::string_view id, std::size_t hash) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = hash & mask; slots[i].record; i = (i + 1) & mask) {
            if (slots[i].hash == hash && messageKey(*slots[i].record).first == id) return &slots[i];
        }
        return nullptr;
    }

    // The record's id must not be indexed yet.
    void insert(const StoredMessage* record, std::size_t hash) {
        if (2 * (count + 1) > slots.size()) grow();
        place(record, hash);
        ++count;
    }

    void place(const StoredMessage* record, std::size_t hash) {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = hash & mask;
        while (slots[i].record) i = (i + 1) & mask;
        slots[i] = {record, hash};
    }

    void grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (const Slot& slot : old) {
            if (slot.record) place(slot.record, slot.hash);
        }
    }

    std::vector<Slot> slots;
    std::size_t count = 0;
    // The list version these ids are of; 0 while a merge changes them.
    std::uint64_t version = 0;
    bool sorted = true;     // the records ascend by "sequence"
    bool repeated = false;  // some id is stored more than once
};

// A merge's copy of the block list: the blocks it changes become its own
// copies, every other block stays shared with the list it came from.
class MessageList::Editor {
public:
    explicit Editor(const MessageList& list) {
        m_blocks.reserve(list.m_blocks.size() + 1);
        for (const auto& block : list.m_blocks) m_blocks.push_back({block, nullptr});
    }

    // Inserts after every record of the same or a lower sequence.
    void insert(Record record, qint64 sequence) {
        if (m_blocks.empty()) {
            auto block = std::make_shared<Block>();
            block->records.push_back(std::move(record));
            m_blocks.push_back({nullptr, std::move(block)});
            return;
        }
        // The first block that ends above the sequence, or the last one.
        std::size_t low = 0;
        std::size_t high = m_blocks.size();
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (sequenceOf(get(middle).records.back()) > sequence) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        const std::size_t b = std::min(low, m_blocks.size() - 1);
        Block& block = own(b);
        const auto at = std::upper_bound(block.records.begin(), block.records.end(), sequence,
                                         [](qint64 value, const Record& r) { return value < sequenceOf(r); });
        block.records.insert(at, std::move(record));
        if (block.records.size() > kMaxBlock) split(b);
    }

    // Puts record in current's place; false when current is not found
    // among the records of that sequence.
    bool replace(const StoredMessage& current, Record record, qint64 sequence) {
        std::size_t b = 0;
        std::size_t high = m_blocks.size();
        while (b < high) {
            const std::size_t middle = (b + high) / 2;
            if (sequenceOf(get(middle).records.back()) >= sequence) {
                high = middle;
            } else {
                b = middle + 1;
            }
        }
        for (; b < m_blocks.size(); ++b) {
            const auto& records = get(b).records;
            auto it = std::lower_bound(records.begin(), records.end(), sequence,
                                       [](const Record& r, qint64 value) { return sequenceOf(r) < value; });
            for (; it != records.end() && sequenceOf(*it) == sequence; ++it) {
                if (it->get() == &current) {
                    const auto index = it - records.begin();
                    own(b).records[std::size_t(index)] = std::move(record);
                    return true;
                }
            }
            if (it != records.end()) return false;
        }
        return false;
    }

    std::vector<std::shared_ptr<const Block>> finish() {
        std::vector<std::shared_ptr<const Block>> blocks;
        blocks.reserve(m_blocks.size());
        for (auto& slot : m_blocks) blocks.push_back(slot.own ? std::move(slot.own) : std::move(slot.shared));
        return blocks;
    }

private:
    struct Slot {
        std::shared_ptr<const Block> shared;
        std::shared_ptr<Block> own;
    };

    const Block& get(std::size_t b) const { return m_blocks[b].own ? *m_blocks[b].own : *m_blocks[b].shared; }

    Block& own(std::size_t b) {
        Slot& slot = m_blocks[b];
        if (!slot.own) {
            slot.own = std::make_shared<Block>(*slot.shared);
            slot.shared.reset();
        }
        return *slot.own;
    }

    void split(std::size_t b) {
        Block& block = own(b);
        const auto half = block.records.begin() + std::ptrdiff_t(block.records.size() / 2);
        auto upper = std::make_shared<Block>();
        upper->records.assign(std::make_move_iterator(half), std::make_move_iterator(block.records.end()));
        block.records.erase(half, block.records.end());
        m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(b) + 1, Slot{nullptr, std::move(upper)});
    }

    std::vector<Slot> m_blocks;
};

MessageList::MessageList() : m_starts{0} {}

MessageList::MessageList(const std::vector<Record>& records) {
    std::vector<std::shared_ptr<const Block>> blocks;
    blocks.reserve(records.size() / kBlock + 1);
    for (std::size_t first = 0; first < records.size(); first += kBlock) {
        auto block = std::make_shared<Block>();
        const std::size_t last = std::min(records.size(), first + kBlock);
        block->records.assign(records.begin() + std::ptrdiff_t(first), records.begin() + std::ptrdiff_t(last));
        blocks.push_back(std::move(block));
    }
    setBlocks(std::move(blocks));
}

MessageList::~MessageList() = default;
MessageList::MessageList(const MessageList&) = default;
MessageList& MessageList::operator=(const MessageList&) = default;
MessageList::MessageList(MessageList&&) noexcept = default;
MessageList& MessageList::operator=(MessageList&&) noexcept = default;

void MessageList::setBlocks(std::vector<std::shared_ptr<const Block>> blocks) {
    m_blocks = std::move(blocks);
    m_starts.assign(m_blocks.size() + 1, 0);
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        m_starts[b + 1] = m_starts[b] + qsizetype(m_blocks[b]->records.size());
    }
    const qsizetype count = m_starts.back();
    m_rank.assign(count > 0 ? std::size_t((count - 1) >> kRankShift) + 1 : 0, 0);
    std::uint32_t b = 0;
    for (std::size_t j = 0; j < m_rank.size(); ++j) {
        const qsizetype first = qsizetype(j) << kRankShift;
        while (m_starts[b + 1] <= first) ++b;
        m_rank[j] = b;
    }
}

std::size_t MessageList::blockOf(qsizetype index) const {
    std::size_t b = m_rank[std::size_t(index >> kRankShift)];
    while (m_starts[b + 1] <= index) ++b;
    return b;
}

const StoredMessage& MessageList::at(qsizetype index) const {
    if (index < 0 || index >= size()) throw std::out_of_range("MessageList::at");
    const std::size_t b = blockOf(index);
    return *m_blocks[b]->records[std::size_t(index - m_starts[b])];
}

void MessageList::forEach(const std::function<void(const StoredMessage&)>& visit) const {
    for (const auto& block : m_blocks) {
        for (const auto& record : block->records) visit(*record);
    }
}

bool MessageList::extends(const MessageList& earlier) const {
    const qsizetype count = earlier.size();
    if (size() < count) return false;
    qsizetype i = 0;
    while (i < count) {
        const std::size_t b = blockOf(i);
        const std::size_t e = earlier.blockOf(i);
        // A block both share from the same place holds the same records.
        if (m_starts[b] == i && earlier.m_starts[e] == i && m_blocks[b] == earlier.m_blocks[e]) {
            i = earlier.m_starts[e + 1];
            continue;
        }
        if (&at(i) != &earlier.at(i)) return false;
        ++i;
    }
    return true;
}

std::optional<MessageList::Difference> MessageList::differenceFrom(const MessageList& earlier) const {
    // Blocks are never changed once made, so a block both lists hold holds
    // the same records in both; only the runs of blocks between shared ones
    // can differ.
    std::unordered_map<const Block*, std::size_t> earlierBlocks;
    earlierBlocks.reserve(earlier.m_blocks.size());
    for (std::size_t e = 0; e < earlier.m_blocks.size(); ++e) earlierBlocks.emplace(earlier.m_blocks[e].get(), e);

    Difference difference;
    std::size_t e = 0;  // the first of earlier's blocks not yet compared
    // Compares this list's blocks [first, end) with earlier's [e, earlierEnd);
    // false for a record without an integer "sequence".
    const auto compareRun = [&](std::size_t first, std::size_t end, std::size_t earlierEnd) {
        std::unordered_set<const StoredMessage*> before;
        for (; e < earlierEnd; ++e) {
            for (const auto& record : earlier.m_blocks[e]->records) before.insert(record.get());
        }
        if (first == end && before.empty()) return true;
        std::unordered_set<const StoredMessage*> kept;
        // Shared blocks ascend inside and towards each other as they did in
        // earlier; a changed run is checked whole, with its neighbours.
        std::optional<qint64> last;
        if (first > 0) last = m_blocks[first - 1]->records.back()->sequence();
        if (first > 0 && !last) return false;
        for (std::size_t b = first; b < end; ++b) {
            const auto& records = m_blocks[b]->records;
            for (std::size_t r = 0; r < records.size(); ++r) {
                const std::optional<qint64> sequence = records[r]->sequence();
                if (!sequence) return false;
                if (last && *sequence < *last) difference.ascending = false;
                last = sequence;
                if (before.count(records[r].get())) {
                    kept.insert(records[r].get());
                } else {
                    difference.added.push_back(m_starts[b] + qsizetype(r));
                }
            }
        }
        if (end < m_blocks.size() && last) {
            const std::optional<qint64> next = m_blocks[end]->records.front()->sequence();
            if (!next) return false;
            if (*next < *last) difference.ascending = false;
        }
        for (const StoredMessage* record : before) {
            if (!kept.count(record)) difference.removed.push_back(record);
        }
        return true;
    };
    std::size_t runStart = 0;
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        const auto shared = earlierBlocks.find(m_blocks[b].get());
        if (shared == earlierBlocks.end()) continue;
        if (shared->second < e || !compareRun(runStart, b, shared->second)) return std::nullopt;
        e = shared->second + 1;
        runStart = b + 1;
    }
    if (!compareRun(runStart, m_blocks.size(), earlier.m_blocks.size())) return std::nullopt;
    return difference;
}

MessageList::IdIndex& MessageList::ids() const {
    if (m_ids && m_idsVersion != 0 && m_ids->version == m_idsVersion) return *m_ids;
    auto made = std::make_shared<IdIndex>(std::size_t(size()));
    qint64 last = std::numeric_limits<qint64>::min();
    for (const auto& block : m_blocks) {
        for (const auto& record : block->records) {
            const auto [id, sequence] = messageKey(*record);
            made->sorted = made->sorted && sequence >= last;
            last = sequence;
            const std::size_t hash = hashOf(id);
            if (IdIndex::Slot* slot = made->find(id, hash)) {
                made->repeated = true;
                slot->record = record.get();
            } else {
                made->insert(record.get(), hash);
            }
        }
    }
    made->version = nextVersion();
    m_idsVersion = made->version;
    m_ids = std::move(made);
    return *m_ids;
}

void MessageList::indexIds() const {
    try {
        ids();
    } catch (const StateError&) {
        // A record without id or sequence: every merge refuses this list.
    }
}

std::optional<MessageList> MessageList::merged(const std::vector<ordered_json>& records) const {
    if (records.empty()) return std::nullopt;
    // Every incoming key is checked before anything changes.
    std::vector<std::pair<std::string, qint64>> incoming;
    incoming.reserve(records.size());
    for (const auto& record : records) incoming.push_back(readMessageKey(record));
    IdIndex& index = ids();
    if (!index.sorted) return mergedWhole(records);
    if (index.repeated) {
        // Repeated stored ids go only when the list is merged whole; until
        // then a page of new, newer records is appended, as always.
        const qint64 last = size() > 0 ? messageKey(at(size() - 1)).second : std::numeric_limits<qint64>::min();
        std::unordered_set<std::string_view> seen;
        for (const auto& [id, sequence] : incoming) {
            if (sequence < last || index.find(id, hashOf(id)) || !seen.insert(id).second) {
                return mergedWhole(records);
            }
        }
    }

    Editor editor(*this);
    bool changed = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& [id, sequence] = incoming[i];
        const std::size_t hash = hashOf(id);
        IdIndex::Slot* slot = index.find(id, hash);
        if (!slot) {
            Record made = recordOf(dumpJson(records[i]));
            index.version = 0;  // changing: no version may use it until the merge is done
            index.insert(made.get(), hash);
            editor.insert(std::move(made), sequence);
            changed = true;
            continue;
        }
        const StoredMessage& current = *slot->record;
        if (isMetadataOnly(records[i]) && !current.isMetadataOnly()) continue;
        std::string text = dumpJson(records[i]);
        if (hasCompactText(current, text)) continue;
        Record made = recordOf(std::move(text));
        index.version = 0;
        // A record that moves to another sequence reorders the list whole.
        if (messageKey(current).second != sequence || !editor.replace(current, made, sequence)) {
            return mergedWhole(records);
        }
        slot->record = made.get();
        changed = true;
    }
    if (!changed) return std::nullopt;
    MessageList result;
    result.setBlocks(editor.finish());
    index.version = nextVersion();
    result.m_ids = m_ids;
    result.m_idsVersion = index.version;
    return result;
}

std::optional<MessageList> MessageList::mergedWhole(const std::vector<ordered_json>& records) const {
    std::vector<std::pair<qint64, Record>> merged;
    merged.reserve(std::size_t(size()) + records.size());
    // Keys view the ids in the records, which merged keeps alive.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(std::size_t(size()) + records.size());
    for (const auto& block : m_blocks) {
        for (const auto& item : block->records) {
            const auto [id, sequence] = messageKey(*item);
            auto [it, inserted] = index.try_emplace(id, merged.size());
            if (inserted) {
                merged.emplace_back(sequence, item);
            } else {
                merged[it->second] = {sequence, item};  // a repeated id: the later record stands
            }
        }
    }
    const auto kept = std::ptrdiff_t(merged.size());

    bool changed = false;
    for (const auto& record : records) {
        const auto [id, sequence] = readMessageKey(record);
        auto it = index.find(id);
        if (it == index.end()) {
            Record made = recordOf(dumpJson(record));
            index.emplace(messageKey(*made).first, merged.size());
            merged.emplace_back(sequence, std::move(made));
            changed = true;
            continue;
        }
        const auto& current = merged[it->second].second;
        if (isMetadataOnly(record) && !current->isMetadataOnly()) continue;
        std::string text = dumpJson(record);
        if (hasCompactText(*current, text)) continue;
        // The old record may hold the index's key: re-key before it goes.
        Record made = recordOf(std::move(text));
        const std::size_t place = it->second;
        index.erase(it);
        index.emplace(messageKey(*made).first, place);
        merged[place] = {sequence, std::move(made)};
        changed = true;
    }
    if (!changed) return std::nullopt;

    // Older history is sorted by itself and merged into the stored order in
    // one pass; a replaced record with another sequence sorts everything.
    const auto bySequence = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(merged.begin(), merged.end(), bySequence)) {
        const auto added = merged.begin() + kept;
        if (std::is_sorted(merged.begin(), added, bySequence)) {
            std::stable_sort(added, merged.end(), bySequence);
            std::inplace_merge(merged.begin(), added, merged.end(), bySequence);
        } else {
            std::stable_sort(merged.begin(), merged.end(), bySequence);
        }
    }
    std::vector<Record> items;
    items.reserve(merged.size());
    for (auto& entry : merged) items.push_back(std::move(entry.second));
    return MessageList(items);
}

}  // namespace tarvo
