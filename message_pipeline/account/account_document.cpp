#include "message_pipeline/account/account_document.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/json_scanner.h"
#include "message_pipeline/errors.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = account_keys;

// One stored JSON value other than a message record, never changed after it
// was made; it gets its text when a write first needs it.
struct AccountDocument::Node {
    explicit Node(ordered_json v) : value(std::move(v)) {}

    const std::string& compact() const {
        if (!text) text = dumpJson(value);
        return *text;
    }

    const ordered_json value;
    mutable std::optional<std::string> text;
};

// A top-level value: the array "outbox" as a list of nodes, the array
// "messages" as a list of stored records, the objects "modules" and
// "attachment_uploads" as ordered maps of nodes, everything else (including
// those keys holding another type) as one node.
// The ids of a message list and whether it is in order, for merges. A list
// made by appending newer records to another keeps that list's index as its
// parent and holds only the appended ids, so a page appended to a long
// history does not index every stored id again. The ids view the records,
// which every list down the chain holds.
struct MessageIds {
    bool contains(std::string_view id) const {
        for (const MessageIds* level = this; level; level = level->parent.get()) {
            if (level->ids.count(id)) return true;
        }
        return false;
    }

    std::shared_ptr<const MessageIds> parent;
    std::unordered_set<std::string_view> ids;
    int depth = 0;
    bool sorted = true;  // ascending by "sequence"
};

struct AccountDocument::Part {
    enum class Kind { Value, List, Messages, Map };
    Kind kind = Kind::Value;
    std::shared_ptr<const Node> value;
    std::vector<std::shared_ptr<const Node>> items;
    std::vector<std::shared_ptr<const StoredMessage>> records;
    std::vector<std::pair<std::string, std::shared_ptr<const Node>>> entries;
    // Of a message list, made by the first merge into it (merges run on one
    // thread; writers on other threads never read it).
    mutable std::shared_ptr<const MessageIds> ids;
};

namespace {

using NodePtr = std::shared_ptr<const AccountDocument::Node>;
using RecordPtr = std::shared_ptr<const StoredMessage>;
using Part = AccountDocument::Part;

NodePtr node(ordered_json value) {
    return std::make_shared<const AccountDocument::Node>(std::move(value));
}

// A message record held as its compact text only.
RecordPtr recordOf(std::string compactText) {
    return std::make_shared<const StoredMessage>(std::move(compactText), true);
}

std::shared_ptr<const Part> valuePart(ordered_json value) {
    auto part = std::make_shared<Part>();
    part->value = node(std::move(value));
    return part;
}

std::shared_ptr<const Part> listPart(std::vector<NodePtr> items) {
    auto part = std::make_shared<Part>();
    part->kind = Part::Kind::List;
    part->items = std::move(items);
    return part;
}

std::shared_ptr<const Part> messagesPart(std::vector<RecordPtr> records) {
    auto part = std::make_shared<Part>();
    part->kind = Part::Kind::Messages;
    part->records = std::move(records);
    return part;
}

std::shared_ptr<const Part> mapPart(std::vector<std::pair<std::string, NodePtr>> entries) {
    auto part = std::make_shared<Part>();
    part->kind = Part::Kind::Map;
    part->entries = std::move(entries);
    return part;
}

bool isMapKey(const std::string& key) {
    return key == keys::kModules || key == keys::kAttachmentUploads;
}

std::string quoted(const std::string& key) {
    return dumpJson(ordered_json(key));
}

using Put = std::function<void(const char*, qsizetype)>;

void putText(const Put& put, const std::string& text) {
    put(text.data(), qsizetype(text.size()));
}

// Hands the part's compact text to put, piece by piece.
void writePart(const Put& put, const Part& part) {
    switch (part.kind) {
        case Part::Kind::Value:
            putText(put, part.value->compact());
            break;
        case Part::Kind::List:
            put("[", 1);
            for (std::size_t i = 0; i < part.items.size(); ++i) {
                if (i) put(",", 1);
                putText(put, part.items[i]->compact());
            }
            put("]", 1);
            break;
        case Part::Kind::Messages:
            put("[", 1);
            for (std::size_t i = 0; i < part.records.size(); ++i) {
                if (i) put(",", 1);
                putText(put, part.records[i]->text());
            }
            put("]", 1);
            break;
        case Part::Kind::Map:
            put("{", 1);
            for (std::size_t i = 0; i < part.entries.size(); ++i) {
                if (i) put(",", 1);
                putText(put, quoted(part.entries[i].first));
                put(":", 1);
                putText(put, part.entries[i].second->compact());
            }
            put("}", 1);
            break;
    }
}

ordered_json partJson(const Part& part) {
    switch (part.kind) {
        case Part::Kind::Value:
            return part.value->value;
        case Part::Kind::List: {
            ordered_json list = ordered_json::array();
            for (const auto& item : part.items) list.push_back(item->value);
            return list;
        }
        case Part::Kind::Messages: {
            ordered_json list = ordered_json::array();
            for (const auto& record : part.records) list.push_back(record->copyJson());
            return list;
        }
        case Part::Kind::Map: {
            ordered_json object = ordered_json::object();
            for (const auto& [key, value] : part.entries) object[key] = value->value;
            return object;
        }
    }
    return {};
}

const NodePtr* findEntry(const Part* part, const std::string& key) {
    if (!part) return nullptr;
    for (const auto& entry : part->entries) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

// A copy of the map part with key set to value, in place or appended.
std::shared_ptr<const Part> withEntry(const Part* current, const std::string& key, NodePtr value) {
    auto entries = current ? current->entries : decltype(Part::entries){};
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    if (it != entries.end()) {
        it->second = std::move(value);
    } else {
        entries.emplace_back(key, std::move(value));
    }
    return mapPart(std::move(entries));
}

bool isMetadataOnly(const ordered_json& record) {
    auto it = record.find(keys::kMetadataOnly);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// A message record's id and sequence; StateError("Invalid message") otherwise.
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

// True when the record has this compact text.
bool hasCompactText(const StoredMessage& record, const std::string& compactText) {
    if (record.text() == compactText) return true;
    return !record.isCanonical() && dumpJson(record.copyJson()) == compactText;
}

// A top-level value of a stored document in its part; message records are
// kept as text.
std::shared_ptr<const Part> storedPart(const std::string& key, ordered_json value) {
    if (key == keys::kMessages && value.is_array()) {
        std::vector<RecordPtr> records;
        records.reserve(value.size());
        for (const auto& item : value) records.push_back(recordOf(dumpJson(item)));
        return messagesPart(std::move(records));
    }
    if (key == keys::kOutbox && value.is_array()) {
        std::vector<NodePtr> items;
        items.reserve(value.size());
        for (auto& item : value) items.push_back(node(std::move(item)));
        return listPart(std::move(items));
    }
    if (isMapKey(key) && value.is_object()) {
        std::vector<std::pair<std::string, NodePtr>> entries;
        for (auto& [entryKey, entryValue] : value.items()) entries.emplace_back(entryKey, node(std::move(entryValue)));
        return mapPart(std::move(entries));
    }
    return valuePart(std::move(value));
}

}  // namespace

AccountDocument::AccountDocument() {
    m_slots.emplace_back(keys::kVersion, valuePart(1));
    m_slots.emplace_back(keys::kCursor, valuePart(0));
    m_slots.emplace_back(keys::kOutbox, listPart({}));
    m_slots.emplace_back(keys::kMessages, messagesPart({}));
}

AccountDocument AccountDocument::fromJson(ordered_json json) {
    if (!json.is_object()) throw TypeError("Account document is not an object");
    AccountDocument document;
    document.m_slots.clear();
    for (auto& [key, value] : json.items()) document.m_slots.emplace_back(key, storedPart(key, std::move(value)));
    return document;
}

AccountDocument AccountDocument::fromText(std::string_view text) {
    JsonScanner scanner(text);
    if (scanner.peek() != '{') {
        scanner.skipValue();
        scanner.finish();
        throw TypeError("Account document is not an object");
    }
    AccountDocument document;
    document.m_slots.clear();
    scanner.enterObject();
    std::string key;
    while (scanner.nextMember(key)) {
        std::shared_ptr<const Part> part;
        if (key == keys::kMessages && scanner.peek() == '[') {
            std::vector<RecordPtr> records;
            scanner.enterArray();
            while (scanner.nextItem()) {
                const std::string_view record = scanner.skipValue();
                records.push_back(std::make_shared<const StoredMessage>(std::string(record), false));
            }
            part = messagesPart(std::move(records));
        } else {
            const std::string_view valueText = scanner.skipValue();
            part = storedPart(key, ordered_json::parse(valueText.cbegin(), valueText.cend()));
        }
        // A repeated key: the last value stands at the first one's place, as
        // when the JSON library parses the document.
        document.replace(key.c_str(), std::move(part));
    }
    scanner.finish();
    return document;
}

bool AccountDocument::isAcceptable(const QString& userId) const {
    const auto valueOf = [this](const char* key) -> const ordered_json* {
        const Part* part = find(key);
        return part && part->kind == Part::Kind::Value ? &part->value->value : nullptr;
    };
    const ordered_json* version = valueOf(keys::kVersion);
    const ordered_json* user = valueOf(keys::kUserId);
    const ordered_json* cursor = valueOf(keys::kCursor);
    if (!version || !isJsonInteger(*version) || *version != 1) return false;
    if (!user || !user->is_string() || fromStd(user->get_ref<const std::string&>()) != userId) return false;
    if (!cursor || !isJsonInteger(*cursor)) return false;
    try {
        if (asInt(*cursor, keys::kCursor) < 0) return false;
    } catch (const FormatError&) {
        return false;  // beyond 64 bits
    }
    const Part* outbox = find(keys::kOutbox);
    const Part* messages = find(keys::kMessages);
    return outbox && outbox->kind == Part::Kind::List && messages && messages->kind == Part::Kind::Messages;
}

ordered_json AccountDocument::toJson() const {
    ordered_json json = ordered_json::object();
    for (const auto& [key, part] : m_slots) json[key] = partJson(*part);
    return json;
}

QByteArray AccountDocument::toBytes() const {
    // Two passes: the first sizes the buffer (and fills the text cache), so
    // the second appends without ever moving what is already there.
    qsizetype length = 0;
    writeText([&](const char*, qsizetype size) { length += size; });
    QByteArray out;
    out.reserve(length);
    writeText([&](const char* data, qsizetype size) { out.append(data, size); });
    return out;
}

void AccountDocument::cacheText() const {
    writeText([](const char*, qsizetype) {});
}

void AccountDocument::writeText(const std::function<void(const char*, qsizetype)>& put) const {
    put("{", 1);
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (i) put(",", 1);
        putText(put, quoted(m_slots[i].first));
        put(":", 1);
        writePart(put, *m_slots[i].second);
    }
    put("}", 1);
}

const Part* AccountDocument::find(const char* key) const {
    for (const auto& [name, part] : m_slots) {
        if (name == key) return part.get();
    }
    return nullptr;
}

const Part& AccountDocument::list(const char* key) const {
    const Part* part = find(key);
    const auto kind = std::string_view(key) == keys::kMessages ? Part::Kind::Messages : Part::Kind::List;
    if (!part || part->kind != kind) {
        throw TypeError(QStringLiteral("Account document field \"%1\" is not an array").arg(QLatin1String(key)));
    }
    return *part;
}

const Part* AccountDocument::map(const char* key) const {
    const Part* part = find(key);
    if (part && part->kind != Part::Kind::Map) {
        throw TypeError(QStringLiteral("Account document field \"%1\" is not an object").arg(QLatin1String(key)));
    }
    return part;
}

void AccountDocument::replace(const char* key, std::shared_ptr<const Part> part) {
    for (auto& slot : m_slots) {
        if (slot.first == key) {
            slot.second = std::move(part);
            return;
        }
    }
    m_slots.emplace_back(key, std::move(part));
}

qint64 AccountDocument::cursor() const {
    const Part* part = find(keys::kCursor);
    if (!part || part->kind != Part::Kind::Value) throw TypeError("Account document has no cursor");
    return asInt(part->value->value, keys::kCursor);
}

void AccountDocument::setCursor(qint64 cursor) {
    replace(keys::kCursor, valuePart(cursor));
}

void AccountDocument::setUserId(const QString& userId) {
    replace(keys::kUserId, valuePart(toStd(userId)));
}

qsizetype AccountDocument::outboxSize() const {
    return qsizetype(list(keys::kOutbox).items.size());
}

const ordered_json& AccountDocument::outboxEntry(qsizetype index) const {
    return list(keys::kOutbox).items.at(std::size_t(index))->value;
}

void AccountDocument::appendOutboxEntry(ordered_json entry) {
    auto items = list(keys::kOutbox).items;
    items.push_back(node(std::move(entry)));
    replace(keys::kOutbox, listPart(std::move(items)));
}

void AccountDocument::removeOutboxEntries(const std::function<bool(const ordered_json&)>& drop) {
    auto items = list(keys::kOutbox).items;
    std::erase_if(items, [&](const NodePtr& item) { return drop(item->value); });
    replace(keys::kOutbox, listPart(std::move(items)));
}

void AccountDocument::removeFirstOutboxEntry() {
    auto items = list(keys::kOutbox).items;
    if (!items.empty()) items.erase(items.begin());
    replace(keys::kOutbox, listPart(std::move(items)));
}

qsizetype AccountDocument::messageCount() const {
    return qsizetype(list(keys::kMessages).records.size());
}

const StoredMessage& AccountDocument::storedMessage(qsizetype index) const {
    return *list(keys::kMessages).records.at(std::size_t(index));
}

const ordered_json& AccountDocument::message(qsizetype index) const {
    return storedMessage(index).json();
}

namespace {

// Past this many appended levels the chain is indexed again whole.
constexpr int kMaxIdDepth = 16;

const MessageIds& idsOf(const Part& part) {
    if (!part.ids) {
        auto made = std::make_shared<MessageIds>();
        made->ids.reserve(part.records.size());
        qint64 last = std::numeric_limits<qint64>::min();
        for (const auto& record : part.records) {
            const auto [id, sequence] = messageKey(*record);
            made->ids.insert(id);
            made->sorted = made->sorted && sequence >= last;
            last = sequence;
        }
        part.ids = std::move(made);
    }
    return *part.ids;
}

}  // namespace

bool AccountDocument::appendNewerMessages(const std::vector<ordered_json>& records) {
    const Part& part = list(keys::kMessages);
    const MessageIds& known = idsOf(part);
    if (!known.sorted) return false;
    const qint64 last =
        part.records.empty() ? std::numeric_limits<qint64>::min() : messageKey(*part.records.back()).second;
    auto appended = std::make_shared<MessageIds>();
    std::vector<std::pair<qint64, RecordPtr>> added;
    added.reserve(records.size());
    for (const auto& record : records) {
        const auto [id, sequence] = readMessageKey(record);
        if (sequence < last || known.contains(id)) return false;
        auto made = recordOf(dumpJson(record));
        if (!appended->ids.insert(messageKey(*made).first).second) return false;  // twice in the page
        added.emplace_back(sequence, std::move(made));
    }
    std::stable_sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RecordPtr> items;
    items.reserve(part.records.size() + added.size());
    items = part.records;
    for (auto& entry : added) items.push_back(std::move(entry.second));
    if (known.depth < kMaxIdDepth) {
        appended->parent = part.ids;
        appended->depth = known.depth + 1;
    } else {
        appended.reset();  // indexed whole by the next merge
    }
    auto next = messagesPart(std::move(items));
    next->ids = std::move(appended);
    replace(keys::kMessages, std::move(next));
    return true;
}

bool AccountDocument::mergeMessages(const std::vector<ordered_json>& records) {
    if (records.empty()) return false;
    // The usual page: only new records, none older than what is stored.
    if (appendNewerMessages(records)) return true;
    const auto& stored = list(keys::kMessages).records;
    std::vector<std::pair<qint64, RecordPtr>> merged;
    merged.reserve(stored.size() + records.size());
    // Keys view the ids in the records, which merged keeps alive.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(stored.size() + records.size());
    for (const auto& item : stored) {
        const auto [id, sequence] = messageKey(*item);
        auto [it, inserted] = index.try_emplace(id, merged.size());
        if (inserted) {
            merged.emplace_back(sequence, item);
        } else {
            merged[it->second] = {sequence, item};  // a repeated id: the later record stands
        }
    }
    const auto kept = std::ptrdiff_t(merged.size());

    bool changed = false;
    for (const auto& record : records) {
        const auto [id, sequence] = readMessageKey(record);
        auto it = index.find(id);
        if (it == index.end()) {
            auto made = recordOf(dumpJson(record));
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
        auto made = recordOf(std::move(text));
        const std::size_t place = it->second;
        index.erase(it);
        index.emplace(messageKey(*made).first, place);
        merged[place] = {sequence, std::move(made)};
        changed = true;
    }
    if (!changed) return false;

    // New pages arrive in order after what is stored: sort only when needed.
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
    std::vector<RecordPtr> items;
    items.reserve(merged.size());
    for (auto& entry : merged) items.push_back(std::move(entry.second));
    replace(keys::kMessages, messagesPart(std::move(items)));
    return true;
}

bool AccountDocument::sharesMessages(const AccountDocument& other) const {
    return find(keys::kMessages) == other.find(keys::kMessages);
}

bool AccountDocument::extendsMessages(const AccountDocument& earlier) const {
    const auto& records = list(keys::kMessages).records;
    const auto& before = earlier.list(keys::kMessages).records;
    return records.size() >= before.size() && std::equal(before.begin(), before.end(), records.begin());
}

const ordered_json* AccountDocument::module(const QString& name) const {
    const NodePtr* entry = findEntry(map(keys::kModules), toStd(name));
    return entry ? &(*entry)->value : nullptr;
}

std::optional<std::string> AccountDocument::moduleText(const QString& name) const {
    const NodePtr* entry = findEntry(map(keys::kModules), toStd(name));
    if (!entry) return std::nullopt;
    return (*entry)->compact();
}

void AccountDocument::setModule(const QString& name, ordered_json state) {
    replace(keys::kModules, withEntry(map(keys::kModules), toStd(name), node(std::move(state))));
}

QStringList AccountDocument::uploadIds() const {
    QStringList ids;
    if (const Part* part = map(keys::kAttachmentUploads)) {
        for (const auto& entry : part->entries) ids.append(fromStd(entry.first));
    }
    return ids;
}

const ordered_json* AccountDocument::upload(const QString& attachmentId) const {
    const NodePtr* entry = findEntry(map(keys::kAttachmentUploads), toStd(attachmentId));
    return entry ? &(*entry)->value : nullptr;
}

void AccountDocument::setUpload(const QString& attachmentId, ordered_json record) {
    replace(keys::kAttachmentUploads,
            withEntry(map(keys::kAttachmentUploads), toStd(attachmentId), node(std::move(record))));
}

void AccountDocument::removeUploads(const std::function<bool(const QString&)>& drop) {
    const Part* current = map(keys::kAttachmentUploads);
    if (!current) return;
    auto entries = current->entries;
    const auto before = entries.size();
    std::erase_if(entries, [&](const auto& e) { return drop(fromStd(e.first)); });
    if (entries.size() != before) replace(keys::kAttachmentUploads, mapPart(std::move(entries)));
}

}  // namespace tarvo
