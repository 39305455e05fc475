#pragma once

#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace tarvo {

class StoredMessage;

// The account document's message records, ascending by "sequence", as a
// persistent value. The records sit in blocks of a few hundred that versions
// share: a merge copies the list of blocks and the blocks it touches, never
// every record, so a page costs the same over 1,000 or 50,000 stored records.
// An index of the ids serves the merges of one line of versions: the version
// a merge makes takes it over, and a merge into any other version (an older
// one, after a commit failed) indexes its records anew.
// Immutable once made, except for that index, which only merges touch; they
// run on one thread, and readers on other threads never see it.
class MessageList {
public:
    using Record = std::shared_ptr<const StoredMessage>;

    MessageList();
    // The records in the order given (a stored list may be out of order).
    explicit MessageList(const std::vector<Record>& records);
    ~MessageList();
    MessageList(const MessageList&);
    MessageList& operator=(const MessageList&);
    MessageList(MessageList&&) noexcept;
    MessageList& operator=(MessageList&&) noexcept;

    qsizetype size() const { return m_starts.back(); }
    // The record at index; it keeps its address in every version sharing it.
    const StoredMessage& at(qsizetype index) const;
    // Every record, in order.
    void forEach(const std::function<void(const StoredMessage&)>& visit) const;

    // This list with records merged by "id": a metadata-only record never
    // replaces a full one, and a record with the same JSON text changes
    // nothing; otherwise the incoming record takes the id's place, and the
    // records stay ordered by ascending "sequence" (new ones after stored
    // ones of the same sequence). nullopt when nothing changes. Throws
    // StateError("Invalid message") for a record, incoming or stored, without
    // a string "id" or an integer "sequence"; nothing changes then.
    std::optional<MessageList> merged(const std::vector<nlohmann::ordered_json>& records) const;

    // True when this list begins with every record of earlier, the very same
    // records in the same order.
    bool extends(const MessageList& earlier) const;

    // What a line of merges changed since earlier: the records this list
    // holds that earlier does not (by index, ascending) and earlier's records
    // this list lost (a replaced record is one of each). Found through the
    // blocks both share, so it costs the blocks that changed, not the list.
    struct Difference {
        std::vector<qsizetype> added;
        std::vector<const StoredMessage*> removed;
        // This list ascends by "sequence", given that earlier did.
        bool ascending = true;
    };
    // Lists that share no block differ in every record. nullopt when the
    // shared blocks do not keep their order (no merge does that) or a changed
    // record has no integer "sequence"; the caller then reads the list whole.
    std::optional<Difference> differenceFrom(const MessageList& earlier) const;

    // Indexes the ids now (e.g. on the worker that read the list), so that
    // the first merge does not; a list whose records cannot be merged is
    // left for the merge to refuse.
    void indexIds() const;

    struct Block;
    struct IdIndex;

private:
    class Editor;
    friend class Editor;

    // Index of the block holding the record at index.
    std::size_t blockOf(qsizetype index) const;
    void setBlocks(std::vector<std::shared_ptr<const Block>> blocks);
    // The index of this version's ids, made when it is not this version's.
    IdIndex& ids() const;
    // The merge of any records into any list: every record indexed and
    // sorted again.
    std::optional<MessageList> mergedWhole(const std::vector<nlohmann::ordered_json>& records) const;

    std::vector<std::shared_ptr<const Block>> m_blocks;
    // m_starts[b]: index of block b's first record; the last entry is the size.
    std::vector<qsizetype> m_starts;
    // m_rank[j]: the block holding record j << kRankShift, where a look-up starts.
    std::vector<std::uint32_t> m_rank;
    mutable std::shared_ptr<IdIndex> m_ids;
    mutable std::uint64_t m_idsVersion = 0;
};

}  // namespace tarvo
