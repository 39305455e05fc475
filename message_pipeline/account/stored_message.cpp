/*
 * Splits a record's JSON text once, at construction, into views and flags that answer the frequent
 * reads without a parse. When split() meets a shape those fields cannot state exactly, it returns
 * early and the record stays non-plain, so the reads fall back to json(). That parses on first use
 * and publishes the result through an atomic pointer, which the destructor frees. The views point
 * into the record's own text, so they are valid only as long as the record lives.
 */
#include "message_pipeline/account/stored_message.h"

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/encoding/json_scanner.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/pipeline/envelope_keys.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = account_keys;

namespace {

// The order must match the Field enum: fieldOf() returns an index into this array, and that index
// selects the slot in m_fields.
constexpr const char* kFieldKeys[] = {keys::kId, keys::kSenderId, keys::kRecipientId, keys::kChatId, keys::kChatType};

int fieldOf(std::string_view key) {
    for (int i = 0; i < int(std::size(kFieldKeys)); ++i) {
        if (key == kFieldKeys[i]) return i;
    }
    return -1;
}

// "sequence" written as an integer that fits 64 bits, as a parse reads it.
std::optional<qint64> integerText(std::string_view text) {
    if (text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed and fit: 9223372036854775808 is one past the maximum and
    // gives nullopt, not a clamped value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Checks the "transforms" array of a plain record: true when it has an item.
bool hasItem(std::string_view array) {
    JsonScanner scanner(array);
    scanner.enterArray();
    return scanner.nextItem();
}

// A missing value is a null view; a found one never is, even when empty.
std::optional<std::string_view> present(std::string_view view) {
    if (!view.data()) return std::nullopt;
    return view;
}

}  // namespace

StoredMessage::StoredMessage(std::string text, bool canonical) : m_text(std::move(text)), m_canonical(canonical) {
    split();
}

StoredMessage::~StoredMessage() {
    delete m_parsed.load(std::memory_order_acquire);
}

void StoredMessage::split() {
    // The text was checked when it was read or made; a shape that the fields
    // cannot say exactly leaves the record to its parse.
    JsonScanner scanner(m_text);
    // Each early return in this method leaves m_plain false, which sends later reads to the parse.
    if (scanner.peek() != '{') return;
    bool seen[FieldCount] = {};
    bool seenSequence = false;
    bool seenMetadata = false;
    bool seenContent = false;
    std::string member;
    scanner.enterObject();
    while (scanner.nextMember(member)) {
        // The first character tells the value's kind, and has to be read before skipValue() moves
        // past it.
        const char next = scanner.peek();
        const int field = fieldOf(member);
        if (field >= 0) {
            const std::string_view value = scanner.skipValue();
            // With a repeated key the views could disagree with the parse, so the parse decides.
            if (seen[field]) return;
            seen[field] = true;
            if (next == '"') {
                if (value.find('\\') != std::string_view::npos) return;
                // Drops the two quotes. An empty string "" becomes a zero-length view whose data()
                // still points into m_text, which keeps it distinct from a missing field.
                m_fields[field] = value.substr(1, value.size() - 2);
            } else if (next != 'n') {
                return;  // a number, boolean, object or array
            }
        } else if (member == keys::kSequence) {
            const std::string_view value = scanner.skipValue();
            if (seenSequence) return;
            seenSequence = true;
            // Other kinds, and numbers such as 1.5, leave m_sequence empty but the record plain.
            if (next == '-' || (next >= '0' && next <= '9')) m_sequence = integerText(value);
        } else if (member == keys::kMetadataOnly) {
            const std::string_view value = scanner.skipValue();
            if (seenMetadata || (next != 't' && next != 'f')) return;
            seenMetadata = true;
            m_metadataOnly = value == "true";
        } else if (member == keys::kContent) {
            if (seenContent || next != '{') return;
            seenContent = true;
            bool seenTransforms = false;
            std::string inner;
            scanner.enterObject();
            while (scanner.nextMember(inner)) {
                if (inner != envelope_keys::kTransforms) {
                    scanner.skipValue();
                    continue;
                }
                const char kind = scanner.peek();
                const std::string_view value = scanner.skipValue();
                if (seenTransforms || kind != '[') return;
                seenTransforms = true;
                // Keeps the brackets, so a new scanner can enter the array again later.
                m_transforms = value;
            }
        } else {
            scanner.skipValue();
        }
    }
    m_hasTransforms = m_transforms.data() && hasItem(m_transforms);
    // Set last, so fields filled before an early return are never taken as complete.
    m_plain = true;
}

const ordered_json& StoredMessage::json() const {
    // The acquire pairs with the release in the exchange below, so a thread that sees the pointer
    // also sees the finished parse.
    if (const ordered_json* parsed = m_parsed.load(std::memory_order_acquire)) return *parsed;
    auto* made = new ordered_json(ordered_json::parse(m_text.cbegin(), m_text.cend()));
    ordered_json* expected = nullptr;
    // Two threads may parse at once; the first to finish keeps its parse.
    if (!m_parsed.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        // The failed exchange has put the winner's pointer in expected; this thread's own parse
        // was never published, so it can be deleted.
        delete made;
        return *expected;
    }
    return *made;
}

ordered_json StoredMessage::copyJson() const {
    if (const ordered_json* parsed = m_parsed.load(std::memory_order_acquire)) return *parsed;
    return ordered_json::parse(m_text.cbegin(), m_text.cend());
}

std::optional<std::string_view> StoredMessage::text(const char* key) const {
    const int field = m_plain ? fieldOf(key) : -1;
    if (field >= 0) return present(m_fields[field]);
    const ordered_json& record = json();
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    // The view points into the kept parse, which stays in place until the record is destroyed.
    return std::string_view(it->get_ref<const std::string&>());
}

std::optional<qint64> StoredMessage::sequence() const {
    return m_plain ? m_sequence : message_record::sequence(json());
}

bool StoredMessage::isMetadataOnly() const {
    if (m_plain) return m_metadataOnly;
    const ordered_json& record = json();
    if (!record.is_object()) return false;
    const auto it = record.find(keys::kMetadataOnly);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

bool StoredMessage::hasTransform(std::string_view transformId) const {
    if (!m_plain) return message_record::hasTransform(json(), std::string(transformId));
    if (!m_hasTransforms) return false;
    // Only sealed records get here; their list is short.
    JsonScanner scanner(m_transforms);
    scanner.enterArray();
    std::string member;
    std::string id;
    while (scanner.nextItem()) {
        if (scanner.peek() != '{') {
            // The value must be consumed even when it is ignored, or the scanner would not stand
            // at the next item.
            scanner.skipValue();
            continue;
        }
        std::optional<std::string> found;
        scanner.enterObject();
        while (scanner.nextMember(member)) {
            // A repeated key counts as a parse reads it: the last one.
            if (member == envelope_keys::kId && scanner.peek() == '"') {
                scanner.readString(id);
                found = id;
            } else {
                // For {"id":"a","id":5} the last value is not a string, so the earlier "a" must
                // not match.
                if (member == envelope_keys::kId) found.reset();
                scanner.skipValue();
            }
        }
        // An item without a string id leaves found empty, which equals no id, not even an empty
        // one.
        if (found == transformId) return true;
    }
    return false;
}

}  // namespace tarvo
