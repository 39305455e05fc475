#include "message_pipeline/account/message_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

using nlohmann::ordered_json;

namespace tarvo {
namespace {

ordered_json record(const std::string& id, qint64 sequence, const std::string& body, bool metadataOnly = false) {
    ordered_json r = {{"id", id}, {"sequence", sequence}, {"content", {{"body", body}}}};
    if (metadataOnly) r["metadata_only"] = true;
    return r;
}

// The merge written plainly: index by id, apply the precedence rules, then
// order everything by sequence, stored records before new ones of the same
// sequence, new ones in the order they came.
struct PlainList {
    struct Entry {
        std::string id;
        qint64 sequence;
        std::string text;
        bool metadataOnly;
        int order;  // stored position, or after them in arrival order
    };

    bool merge(const std::vector<ordered_json>& records) {
        bool changed = false;
        for (const auto& r : records) {
            const std::string id = r.at("id").get<std::string>();
            const qint64 sequence = r.at("sequence").get<qint64>();
            const bool metadataOnly = r.value("metadata_only", false);
            const std::string text = dumpJson(r);
            auto found = places.find(id);
            if (found == places.end()) {
                places.emplace(id, entries.size());
                entries.push_back({id, sequence, text, metadataOnly, next++});
                changed = true;
                continue;
            }
            Entry& entry = entries[found->second];
            if (!(metadataOnly && !entry.metadataOnly) && entry.text != text) {
                entry = {id, sequence, text, metadataOnly, entry.order};
                changed = true;
            }
        }
        if (!changed) return false;
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.sequence != b.sequence ? a.sequence < b.sequence : a.order < b.order;
        });
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].order = int(i);
            places[entries[i].id] = i;
        }
        next = int(entries.size());
        return true;
    }

    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> places;
    int next = 0;
};

std::vector<std::string> textsOf(const MessageList& list) {
    std::vector<std::string> texts;
    list.forEach([&](const StoredMessage& r) { texts.push_back(r.text()); });
    return texts;
}

// difference holds exactly what separates earlier from later: earlier's
// records less the removed ones, plus the added ones, are later's records.
void expectDifference(const MessageList& earlier, const MessageList& later) {
    const std::optional<MessageList::Difference> difference = later.differenceFrom(earlier);
    ASSERT_TRUE(difference.has_value());
    std::unordered_set<const StoredMessage*> records;
    earlier.forEach([&](const StoredMessage& r) { records.insert(&r); });
    for (const StoredMessage* gone : difference->removed) ASSERT_EQ(records.erase(gone), 1U);
    qsizetype previous = -1;
    for (const qsizetype index : difference->added) {
        ASSERT_GT(index, previous);
        previous = index;
        ASSERT_TRUE(records.insert(&later.at(index)).second) << index;
    }
    std::unordered_set<const StoredMessage*> expected;
    later.forEach([&](const StoredMessage& r) { expected.insert(&r); });
    EXPECT_EQ(records, expected);
    bool ascending = true;
    for (qsizetype i = 1; i < later.size(); ++i)
        ascending = ascending && later.at(i - 1).sequence() <= later.at(i).sequence();
    EXPECT_EQ(difference->ascending, ascending);
}

std::vector<std::string> textsOf(const PlainList& list) {
    std::vector<std::string> texts;
    for (const auto& e : list.entries) texts.push_back(e.text);
    return texts;
}

// Thousands of records in many blocks, merged page by page: newer pages,
// older history in between, replacements, unchanged and metadata-only
// repeats, moves to another sequence and ids twice in a page. After every
// merge the list reads as the plain merge's result, by index and in order,
// and its difference from the list before names what the merge changed.
TEST(MessageList, MergesAsThePlainMergeOverManyBlocks) {
    std::mt19937 random(39);
    MessageList list;
    PlainList plain;
    qint64 top = 0;
    int fresh = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<ordered_json> page;
        const int size = int(random() % 120) + 1;
        for (int i = 0; i < size; ++i) {
            const auto kind = random() % 10;
            if (kind < 4 || plain.entries.empty()) {  // newer
                page.push_back(record("n" + std::to_string(fresh++), ++top, "x"));
            } else if (kind < 6) {  // older history between stored records
                page.push_back(record("o" + std::to_string(fresh++), qint64(random() % std::uint64_t(top + 1)), "x"));
            } else {
                const auto& stored = plain.entries[random() % plain.entries.size()];
                const auto change = random() % 5;
                // Now and then a record moves to another sequence.
                const qint64 sequence =
                    change == 4 && round % 10 == 9 ? qint64(random() % std::uint64_t(top + 1)) : stored.sequence;
                const std::string body = change == 0 ? "x" : "v" + std::to_string(round);
                page.push_back(record(stored.id, sequence, body, change == 1));
            }
        }
        if (random() % 6 == 0) page.push_back(page[random() % page.size()]);  // an id twice in one page
        if (random() % 7 == 0) {
            ordered_json again = page.front();
            again["content"]["body"] = "again";
            page.push_back(again);
        }

        const bool expected = plain.merge(page);
        std::optional<MessageList> merged = list.merged(page);
        ASSERT_EQ(merged.has_value(), expected) << "round " << round;
        if (!merged) continue;
        if (round % 10 == 0) {
            ASSERT_EQ(textsOf(*merged), textsOf(plain)) << "round " << round;
        }
        ASSERT_EQ(merged->size(), qsizetype(plain.entries.size()));
        for (qsizetype i = round % 37; i < merged->size(); i += 37) {
            ASSERT_EQ(merged->at(i).text(), plain.entries[std::size_t(i)].text) << i;
        }
        ASSERT_NO_FATAL_FAILURE(expectDifference(list, *merged)) << "round " << round;
        list = std::move(*merged);
    }
    EXPECT_EQ(textsOf(list), textsOf(plain));
    EXPECT_GT(list.size(), 5000);
}

// A merge shares the blocks it does not touch: records keep their addresses,
// and a list that only grew at its end extends the one it came from.
TEST(MessageList, VersionsShareRecordsAndKnowWhenTheyOnlyGrew) {
    std::vector<ordered_json> first;
    for (int i = 1; i <= 2000; ++i) first.push_back(record("m" + std::to_string(i), 2 * i, "x"));
    const MessageList base = *MessageList().merged(first);

    const MessageList newer = *base.merged({record("n1", 5000, "x"), record("n2", 5001, "x")});
    EXPECT_TRUE(newer.extends(base));
    EXPECT_FALSE(base.extends(newer));
    for (qsizetype i = 0; i < base.size(); ++i) ASSERT_EQ(&newer.at(i), &base.at(i));
    EXPECT_EQ(newer.at(2001).text(), dumpJson(record("n2", 5001, "x")));

    const MessageList older = *base.merged({record("o", 3, "x")});
    EXPECT_FALSE(older.extends(base));
    EXPECT_EQ(&older.at(0), &base.at(0));
    EXPECT_EQ(&older.at(1999), &base.at(1998));
    const MessageList replaced = *base.merged({record("m1500", 3000, "edited")});
    EXPECT_FALSE(replaced.extends(base));
    EXPECT_EQ(&replaced.at(1500), &base.at(1500));
    EXPECT_EQ(replaced.at(1499).text(), dumpJson(record("m1500", 3000, "edited")));
    EXPECT_THROW(base.at(base.size()), std::out_of_range);

    // Lists that share nothing differ in every record; a stored list out of
    // order is told as such.
    expectDifference(MessageList(), base);
    expectDifference(base, MessageList());
    const auto storedRecord = [](const char* id, qint64 sequence) {
        return std::make_shared<const StoredMessage>(dumpJson(record(id, sequence, "x")), true);
    };
    expectDifference(base, MessageList({storedRecord("a", 2), storedRecord("b", 1)}));
}

// Merges into an older version, after a newer one was made from it (a commit
// that failed), see that version's own records, not the newer one's.
TEST(MessageList, AMergeIntoAnOlderVersionSeesItsOwnRecords) {
    const MessageList base = *MessageList().merged({record("a", 1, "x"), record("b", 2, "x")});
    const MessageList discarded = *base.merged({record("c", 3, "x"), record("a", 1, "edited")});
    ASSERT_EQ(discarded.size(), 3);

    const MessageList retried = *base.merged({record("c", 3, "y")});
    EXPECT_EQ(textsOf(retried), (std::vector<std::string>{dumpJson(record("a", 1, "x")), dumpJson(record("b", 2, "x")),
                                                          dumpJson(record("c", 3, "y"))}));
    EXPECT_FALSE(base.merged({record("a", 1, "x")}).has_value());
    EXPECT_TRUE(discarded.merged({record("a", 1, "x")}).has_value());
    // The newer line still merges by its own ids.
    EXPECT_FALSE(discarded.merged({record("c", 3, "x")}).has_value());
}

// A stored list with an id twice keeps it through pages of new, newer
// records, and loses the earlier copy at the first merge of anything else,
// as a merge over the whole list always did.
TEST(MessageList, RepeatedStoredIdsGoWithTheFirstWholeMerge) {
    const auto storedRecord = [](const char* id, qint64 sequence, const char* body) {
        return std::make_shared<const StoredMessage>(dumpJson(record(id, sequence, body)), true);
    };
    const MessageList stored({storedRecord("a", 1, "first"), storedRecord("b", 2, "x"), storedRecord("a", 3, "last")});
    stored.indexIds();
    const MessageList appended = *stored.merged({record("c", 4, "x")});
    EXPECT_EQ(appended.size(), 4);
    const MessageList whole = *appended.merged({record("d", 0, "x")});
    EXPECT_EQ(textsOf(whole),
              (std::vector<std::string>{dumpJson(record("d", 0, "x")), dumpJson(record("b", 2, "x")),
                                        dumpJson(record("a", 3, "last")), dumpJson(record("c", 4, "x"))}));
}

TEST(MessageList, RefusesRecordsWithoutKeysAndChangesNothing) {
    const MessageList base = *MessageList().merged({record("a", 1, "x")});
    EXPECT_THROW(base.merged({record("b", 2, "x"), ordered_json{{"id", "c"}}}), StateError);
    EXPECT_EQ(base.size(), 1);
    EXPECT_FALSE(base.merged({record("a", 1, "x")}).has_value());

    const MessageList damaged({std::make_shared<const StoredMessage>("5", true)});
    damaged.indexIds();  // refused later, by the merge
    EXPECT_THROW(damaged.merged({record("a", 1, "x")}), StateError);
}

}  // namespace
}  // namespace tarvo
