/*
 * Keeps an account's state as an ordered list of top-level slots, each pointing to a shared const
 * part, and converts it to and from JSON. Reading picks a part's kind from its key and JSON type;
 * a value whose type does not fit its key is kept as a plain value, for isAcceptable or the
 * accessors to reject later. Setters copy the pointers in a part, build a new part and install it
 * through replace, so other copies of the document keep the old one. Writing strings together
 * cached texts, which cacheText must have filled before another thread may write.
 */
#include "message_pipeline/account/account_document.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_list.h"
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
    // The caller vouches that the text equals dumpJson(value): nothing compares the two, and
    // compact() returns this text as given.
    Node(ordered_json v, std::string compactText) : value(std::move(v)), text(std::move(compactText)) {}

    // Fills the cache on first use without a lock, although the node may be shared by several
    // documents. Once the text exists the call only reads, which is what cacheText relies on. The
    // reference stays valid as long as the node.
    const std::string& compact() const {
        if (!text) text = dumpJson(value);
        return *text;
    }

    // Const because the node is shared between copies and its cached text must keep matching; a
    // change means a new node.
    const ordered_json value;
    mutable std::optional<std::string> text;
};

// A top-level value: the array "outbox" as a list of nodes, the array
// "messages" as a list of stored records, the objects "modules" and
// "attachment_uploads" as ordered maps of nodes, everything else (including
// those keys holding another type) as one node.
struct AccountDocument::Part {
    // A member of a map, with its key's JSON text kept for writing.
    struct Entry {
        std::string key;
        std::string quotedKey;
        std::shared_ptr<const Node> value;
    };

    enum class Kind { Value, List, Messages, Map };
    // Decides which of the fields below holds the content; the others stay empty, so readers check
    // the kind first.
    Kind kind = Kind::Value;
    std::shared_ptr<const Node> value;
    std::vector<std::shared_ptr<const Node>> items;
    MessageList messages;
    std::vector<Entry> entries;
};

namespace {

using NodePtr = std::shared_ptr<const AccountDocument::Node>;
using RecordPtr = std::shared_ptr<const StoredMessage>;
using Part = AccountDocument::Part;
using MapEntry = Part::Entry;

NodePtr node(ordered_json value) {
    return std::make_shared<const AccountDocument::Node>(std::move(value));
}

// A message record held as its compact text only.
RecordPtr recordOf(std::string compactText) {
    // The flag is true for text that dumpJson made; fromText passes false for records it cuts out
    // of its input unchanged.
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

std::shared_ptr<const Part> messagesPart(MessageList messages) {
    auto part = std::make_shared<Part>();
    part->kind = Part::Kind::Messages;
    part->messages = std::move(messages);
    return part;
}

std::shared_ptr<const Part> mapPart(std::vector<MapEntry> entries) {
    auto part = std::make_shared<Part>();
    part->kind = Part::Kind::Map;
    part->entries = std::move(entries);
    return part;
}

// Keys whose objects are split into one node per member, so that changing one member leaves its
// neighbours' cached texts usable.
bool isMapKey(const std::string& key) {
    return key == keys::kModules || key == keys::kAttachmentUploads;
}

// Goes through the JSON writer so that quotes, backslashes and control characters in a key are
// escaped: a"b becomes "a\"b".
std::string keyText(const std::string& key) {
    return dumpJson(ordered_json(key));
}

MapEntry entryOf(std::string key, NodePtr value) {
    // Has to come before the return, which moves key away.
    std::string quotedKey = keyText(key);
    return {std::move(key), std::move(quotedKey), std::move(value)};
}

using Put = std::function<void(const char*, qsizetype)>;

void putText(const Put& put, const std::string& text) {
    put(text.data(), qsizetype(text.size()));
}

// Hands the part's compact text to put, piece by piece; every piece lives
// in the part or is a literal.
void writePart(const Put& put, const Part& part) {
    // For example, an outbox holding 1 and 2 goes out as five pieces: [ then 1 then a comma then 2
    // then ]. An empty list or map gives just its two brackets.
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
        case Part::Kind::Messages: {
            put("[", 1);
            // forEach passes no index, so this flag keeps the comma away from the first record.
            bool first = true;
            part.messages.forEach([&](const StoredMessage& record) {
                if (!first) put(",", 1);
                first = false;
                putText(put, record.text());
            });
            put("]", 1);
            break;
        }
        case Part::Kind::Map:
            put("{", 1);
            for (std::size_t i = 0; i < part.entries.size(); ++i) {
                if (i) put(",", 1);
                putText(put, part.entries[i].quotedKey);
                put(":", 1);
                putText(put, part.entries[i].value->compact());
            }
            put("}", 1);
            break;
    }
}

// Copies every value, so the result shares nothing with the part and costs time in proportion to
// its whole content.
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
            part.messages.forEach([&](const StoredMessage& record) { list.push_back(record.copyJson()); });
            return list;
        }
        case Part::Kind::Map: {
            ordered_json object = ordered_json::object();
            for (const auto& entry : part.entries) object[entry.key] = entry.value->value;
            return object;
        }
    }
    // Each kind has returned by now; this only gives the function an end after the switch.
    return {};
}

// Accepts null, which map() gives for a missing key, and then finds nothing. The result points
// into the part, so it is good only while that part is alive. Callers pass parts that map() has
// checked.
const NodePtr* findEntry(const Part* part, const std::string& key) {
    if (!part) return nullptr;
    for (const auto& entry : part->entries) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

// A copy of the map part with key set to value, in place or appended.
std::shared_ptr<const Part> withEntry(const Part* current, const std::string& key, NodePtr value) {
    // Copies the keys and node pointers, not the JSON values; a null current starts an empty map.
    auto entries = current ? current->entries : decltype(Part::entries){};
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.key == key; });
    // An existing key keeps its place and quoted text. With members a and b, setting a leaves the
    // order a, b, while setting c gives a, b, c.
    if (it != entries.end()) {
        it->value = std::move(value);
    } else {
        entries.push_back(entryOf(key, std::move(value)));
    }
    return mapPart(std::move(entries));
}

// A top-level value of a stored document in its part; message records are
// kept as text.
std::shared_ptr<const Part> storedPart(const std::string& key, ordered_json value) {
    if (key == keys::kMessages && value.is_array()) {
        std::vector<RecordPtr> records;
        records.reserve(value.size());
        // Only the text is kept; the parsed item goes away with value when this function returns.
        for (const auto& item : value) records.push_back(recordOf(dumpJson(item)));
        return messagesPart(MessageList(records));
    }
    if (key == keys::kOutbox && value.is_array()) {
        std::vector<NodePtr> items;
        items.reserve(value.size());
        for (auto& item : value) items.push_back(node(std::move(item)));
        return listPart(std::move(items));
    }
    if (isMapKey(key) && value.is_object()) {
        std::vector<MapEntry> entries;
        // The values can be moved out because value is this function's own; the keys are copied.
        for (auto& [entryKey, entryValue] : value.items()) {
            entries.push_back(entryOf(entryKey, node(std::move(entryValue))));
        }
        return mapPart(std::move(entries));
    }
    // Reached by ordinary keys and by the special ones with an unexpected type, such as "outbox"
    // holding an object. Such a value is still written back as it was.
    return valuePart(std::move(value));
}

}  // namespace

AccountDocument::Slot AccountDocument::slotOf(std::string key, std::shared_ptr<const Part> part) {
    // Must be made before key is moved into the slot.
    std::string quotedKey = keyText(key);
    return {std::move(key), std::move(quotedKey), std::move(part)};
}

// The order here is the key order of a new document. There is no user id yet, so isAcceptable
// answers false until setUserId has run.
AccountDocument::AccountDocument() {
    m_slots.push_back(slotOf(keys::kVersion, valuePart(1)));
    m_slots.push_back(slotOf(keys::kCursor, valuePart(0)));
    m_slots.push_back(slotOf(keys::kOutbox, listPart({})));
    m_slots.push_back(slotOf(keys::kMessages, messagesPart({})));
}

AccountDocument AccountDocument::fromJson(ordered_json json) {
    if (!json.is_object()) throw TypeError("Account document is not an object");
    AccountDocument document;
    // Drops the four default slots, so that a key missing from the stored document stays missing
    // and the stored order holds.
    document.m_slots.clear();
    for (auto& [key, value] : json.items()) document.m_slots.push_back(slotOf(key, storedPart(key, std::move(value))));
    return document;
}

AccountDocument AccountDocument::fromText(std::string_view text) {
    JsonScanner scanner(text);
    // Text that is not an object is still scanned to its end first, so malformed JSON is reported
    // as such and only well-formed text gets the TypeError.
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
        // Only an array is taken record by record; any other value under this key goes through
        // storedPart and ends as a plain value.
        if (key == keys::kMessages && scanner.peek() == '[') {
            std::vector<RecordPtr> records;
            scanner.enterArray();
            while (scanner.nextItem()) {
                const std::string_view record = scanner.skipValue();
                // The scanned piece is a view, so it is copied: the record outlives the caller's
                // text.
                records.push_back(std::make_shared<const StoredMessage>(std::string(record), false));
            }
            part = messagesPart(MessageList(records));
        } else {
            const std::string_view valueText = scanner.skipValue();
            // Everything but the message records is parsed right away, since these values are held
            // as JSON nodes.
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
    // Null both for a missing key and for one held as a list, map or messages, so each check below
    // covers the two cases at once.
    const auto valueOf = [this](const char* key) -> const ordered_json* {
        const Part* part = find(key);
        return part && part->kind == Part::Kind::Value ? &part->value->value : nullptr;
    };
    const ordered_json* version = valueOf(keys::kVersion);
    const ordered_json* user = valueOf(keys::kUserId);
    const ordered_json* cursor = valueOf(keys::kCursor);
    // The type is tested separately because the JSON library compares numbers across types and
    // would find 1.0 equal to 1.
    if (!version || !isJsonInteger(*version) || *version != 1) return false;
    if (!user || !user->is_string() || fromStd(user->get_ref<const std::string&>()) != userId) return false;
    if (!cursor || !isJsonInteger(*cursor)) return false;
    // asInt throws for an integer it cannot hold; here that means an unacceptable document, not an
    // error for the caller.
    try {
        if (asInt(*cursor, keys::kCursor) < 0) return false;
    } catch (const FormatError&) {
        return false;  // beyond 64 bits
    }
    // Uses find rather than list, which would throw where this method has to answer false.
    const Part* outbox = find(keys::kOutbox);
    const Part* messages = find(keys::kMessages);
    return outbox && outbox->kind == Part::Kind::List && messages && messages->kind == Part::Kind::Messages;
}

ordered_json AccountDocument::toJson() const {
    ordered_json json = ordered_json::object();
    for (const auto& slot : m_slots) json[slot.key] = partJson(*slot.part);
    return json;
}

QByteArray AccountDocument::toBytes() const {
    // Two passes: the first sizes the buffer (and fills the text cache), so
    // the second appends without ever moving what is already there.
    qsizetype length = 0;
    // For a new document this counts 50 bytes: 35 for the four quoted keys, 4 colons, 3 commas, 2
    // braces and 6 for the values 1, 0, [] and [].
    writeText([&](const char*, qsizetype size) { length += size; });
    QByteArray out;
    out.reserve(length);
    writeText([&](const char* data, qsizetype size) { out.append(data, size); });
    return out;
}

// Const, yet it fills caches inside nodes that other copies may share, so it belongs on the thread
// that owns those copies, before a writer starts. Nodes carried over from an earlier call have
// their text already and cost only a check.
void AccountDocument::cacheText() const {
    // Message records always have their text; only the other parts may lack it.
    for (const auto& slot : m_slots) {
        const Part& part = *slot.part;
        switch (part.kind) {
            case Part::Kind::Value:
                part.value->compact();
                break;
            case Part::Kind::List:
                for (const auto& item : part.items) item->compact();
                break;
            case Part::Kind::Messages:
                break;
            case Part::Kind::Map:
                for (const auto& entry : part.entries) entry.value->compact();
                break;
        }
    }
}

void AccountDocument::indexMessages() const {
    // A missing or non-array "messages" is passed over here, where list() would throw.
    const Part* part = find(keys::kMessages);
    if (part && part->kind == Part::Kind::Messages) part->messages.indexIds();
}

void AccountDocument::writeText(const std::function<void(const char*, qsizetype)>& put) const {
    put("{", 1);
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (i) put(",", 1);
        putText(put, m_slots[i].quotedKey);
        put(":", 1);
        writePart(put, *m_slots[i].part);
    }
    put("}", 1);
}

// Null for a missing key. The pointer is borrowed from the slot, and replacing that key can end
// its life unless another copy still shares the part.
const Part* AccountDocument::find(const char* key) const {
    for (const auto& slot : m_slots) {
        if (slot.key == key) return slot.part.get();
    }
    return nullptr;
}

// For parts that must exist: a missing key and a wrong type both throw. The expected kind follows
// from the key, as messages have a kind of their own.
const Part& AccountDocument::list(const char* key) const {
    const Part* part = find(key);
    const auto kind = std::string_view(key) == keys::kMessages ? Part::Kind::Messages : Part::Kind::List;
    if (!part || part->kind != kind) {
        throw TypeError(QStringLiteral("Account document field \"%1\" is not an array").arg(QLatin1String(key)));
    }
    return *part;
}

// Unlike list, a missing key is allowed and gives null, which readers treat as an empty map and
// withEntry as the start of a new one; only a wrong type throws.
const Part* AccountDocument::map(const char* key) const {
    const Part* part = find(key);
    if (part && part->kind != Part::Kind::Map) {
        throw TypeError(QStringLiteral("Account document field \"%1\" is not an object").arg(QLatin1String(key)));
    }
    return part;
}

// The one place where a key gets a new part; copies of the document keep pointing to the old one.
// A known key stays where it is and a new one goes last, so reading cursor 1, version 1, cursor 5
// leaves cursor 5 in front of version 1. References taken from the old part may dangle afterwards.
void AccountDocument::replace(const char* key, std::shared_ptr<const Part> part) {
    for (auto& slot : m_slots) {
        if (slot.key == key) {
            slot.part = std::move(part);
            return;
        }
    }
    m_slots.push_back(slotOf(key, std::move(part)));
}

// Throws TypeError when the key is missing or held as another kind; a value that is no fitting
// integer is left to asInt.
qint64 AccountDocument::cursor() const {
    const Part* part = find(keys::kCursor);
    if (!part || part->kind != Part::Kind::Value) throw TypeError("Account document has no cursor");
    return asInt(part->value->value, keys::kCursor);
}

void AccountDocument::setCursor(qint64 cursor) {
    replace(keys::kCursor, valuePart(cursor));
}

// On a new document this adds the key after "messages"; on a stored one it keeps its place.
void AccountDocument::setUserId(const QString& userId) {
    replace(keys::kUserId, valuePart(toStd(userId)));
}

qsizetype AccountDocument::outboxSize() const {
    return qsizetype(list(keys::kOutbox).items.size());
}

const ordered_json& AccountDocument::outboxEntry(qsizetype index) const {
    // at() checks the range, and a negative index turns into a huge unsigned one, so it throws
    // std::out_of_range too.
    return list(keys::kOutbox).items.at(std::size_t(index))->value;
}

void AccountDocument::appendOutboxEntry(ordered_json entry) {
    // Copies the pointers only, so the entries and their cached texts carry over; the cost grows
    // with the number of entries, not their size.
    auto items = list(keys::kOutbox).items;
    items.push_back(node(std::move(entry)));
    replace(keys::kOutbox, listPart(std::move(items)));
}

void AccountDocument::removeOutboxEntries(const std::function<bool(const ordered_json&)>& drop) {
    auto items = list(keys::kOutbox).items;
    // Works on the copied list, so if drop throws, the document is as before.
    std::erase_if(items, [&](const NodePtr& item) { return drop(item->value); });
    replace(keys::kOutbox, listPart(std::move(items)));
}

void AccountDocument::removeFirstOutboxEntry() {
    auto items = list(keys::kOutbox).items;
    // An empty outbox is left empty rather than being an error.
    if (!items.empty()) items.erase(items.begin());
    replace(keys::kOutbox, listPart(std::move(items)));
}

qsizetype AccountDocument::messageCount() const {
    return list(keys::kMessages).messages.size();
}

const StoredMessage& AccountDocument::storedMessage(qsizetype index) const {
    return list(keys::kMessages).messages.at(index);
}

// The reference belongs to the stored record, not to this document, so it survives a merge that
// keeps the record as long as some document holds it.
const ordered_json& AccountDocument::message(qsizetype index) const {
    return storedMessage(index).json();
}

bool AccountDocument::mergeMessages(const std::vector<ordered_json>& records) {
    if (records.empty()) return false;
    std::optional<MessageList> merged = list(keys::kMessages).messages.merged(records);
    // Without a change the old part stays in place, so sharesMessages still holds against earlier
    // copies. If merged throws, the document has not been touched either.
    if (!merged) return false;
    replace(keys::kMessages, messagesPart(std::move(*merged)));
    return true;
}

bool AccountDocument::sharesMessages(const AccountDocument& other) const {
    // Compares part addresses, not content: two documents read separately from the same text are
    // different here, and two without the key count as sharing.
    return find(keys::kMessages) == other.find(keys::kMessages);
}

bool AccountDocument::extendsMessages(const AccountDocument& earlier) const {
    return list(keys::kMessages).messages.extends(earlier.list(keys::kMessages).messages);
}

std::optional<MessageList::Difference> AccountDocument::messageChangesSince(const AccountDocument& earlier) const {
    return list(keys::kMessages).messages.differenceFrom(earlier.list(keys::kMessages).messages);
}

// Null when the module or the whole map is missing. The pointer leads into the shared node, and
// setting the same module again can free it unless another copy holds that node.
const ordered_json* AccountDocument::module(const QString& name) const {
    const NodePtr* entry = findEntry(map(keys::kModules), toStd(name));
    return entry ? &(*entry)->value : nullptr;
}

std::optional<std::string> AccountDocument::moduleText(const QString& name) const {
    const NodePtr* entry = findEntry(map(keys::kModules), toStd(name));
    if (!entry) return std::nullopt;
    // Returns a copy of the text, after making it if this node had none, so the result does not
    // depend on the document's later changes.
    return (*entry)->compact();
}

void AccountDocument::setModule(const QString& name, ordered_json state) {
    // The other modules' nodes are shared with the new map, so only this state needs serialising
    // at the next write.
    replace(keys::kModules, withEntry(map(keys::kModules), toStd(name), node(std::move(state))));
}

void AccountDocument::setModule(const QString& name, ordered_json state, std::string compactText) {
    replace(keys::kModules, withEntry(map(keys::kModules), toStd(name),
                                      std::make_shared<const Node>(std::move(state), std::move(compactText))));
}

// Ids come in stored order, and a document without the map gives an empty list.
QStringList AccountDocument::uploadIds() const {
    QStringList ids;
    if (const Part* part = map(keys::kAttachmentUploads)) {
        for (const auto& entry : part->entries) ids.append(fromStd(entry.key));
    }
    return ids;
}

const ordered_json* AccountDocument::upload(const QString& attachmentId) const {
    const NodePtr* entry = findEntry(map(keys::kAttachmentUploads), toStd(attachmentId));
    return entry ? &(*entry)->value : nullptr;
}

void AccountDocument::setUpload(const QString& attachmentId, ordered_json record) {
    // Creates the map on the first upload, since withEntry accepts the null that map() gives.
    replace(keys::kAttachmentUploads,
            withEntry(map(keys::kAttachmentUploads), toStd(attachmentId), node(std::move(record))));
}

void AccountDocument::removeUploads(const std::function<bool(const QString&)>& drop) {
    const Part* current = map(keys::kAttachmentUploads);
    if (!current) return;
    auto entries = current->entries;
    const auto before = entries.size();
    std::erase_if(entries, [&](const auto& e) { return drop(fromStd(e.key)); });
    // Entries are only removed here, so an equal size means nothing was dropped, and the old part
    // stays shared with other copies. Dropping one of three makes it 2 against 3 and installs the
    // new map, which stays as {} even when its last entry goes.
    if (entries.size() != before) replace(keys::kAttachmentUploads, mapPart(std::move(entries)));
}

}  // namespace tarvo
