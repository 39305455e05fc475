#pragma once

#include <QtGlobal>
#include <atomic>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// One stored message record (format in account_keys.h) as the account
// document holds it: its checked JSON text, the few fields that walks over
// the whole history read (split from the text when the record was made, as
// views into it), and the parsed record, made when a reader first asks for
// it. A walk over 50,000 records thus parses none of them, and the history
// costs little more than its text until it is read.
// Immutable once made; json() may be called from any thread.
class StoredMessage {
public:
    // text must be a checked JSON text (any value, not only an object);
    // canonical when it is dumpJson's form of its value.
    StoredMessage(std::string text, bool canonical);
    ~StoredMessage();
    StoredMessage(const StoredMessage&) = delete;
    StoredMessage& operator=(const StoredMessage&) = delete;

    // The record, parsed once and kept at this address.
    const nlohmann::ordered_json& json() const;
    // The record without keeping a parse that was not asked for yet.
    nlohmann::ordered_json copyJson() const;
    // The text as read or made.
    const std::string& text() const { return m_text; }
    bool isCanonical() const { return m_canonical; }

    // Lenient reads, each equal to the same read of json(): the string under
    // key (nullopt when missing or not a string), the integer "sequence" that
    // fits 64 bits, "metadata_only" true, and whether "content" lists a
    // transform with this id. The split keys ("id", "sender_id",
    // "recipient_id", "chat_id", "chat_type") are read without a parse; any
    // other key parses.
    std::optional<std::string_view> text(const char* key) const;
    std::optional<qint64> sequence() const;
    bool isMetadataOnly() const;
    bool hasTransform(std::string_view transformId) const;

    // True when the split fields say all that a parse says of those keys: the
    // record is an object, each split key is missing, null or a string
    // without escapes and is not repeated, "metadata_only" is missing or a
    // boolean, "content" is missing or an object whose "transforms" is
    // missing or an array. Readers with stricter rules for other shapes read
    // json() when this is false.
    bool isPlain() const { return m_plain; }
    // A plain record's "content" has a non-empty "transforms" list.
    bool hasTransforms() const { return m_hasTransforms; }

private:
    enum Field { Id, SenderId, RecipientId, ChatId, ChatType, FieldCount };
    void split();

    std::string m_text;
    bool m_canonical = true;
    bool m_plain = false;
    bool m_metadataOnly = false;
    bool m_hasTransforms = false;
    std::optional<qint64> m_sequence;
    // A field's value as a view into m_text; a null data() when missing.
    std::string_view m_fields[FieldCount];
    std::string_view m_transforms;  // the "transforms" array's text
    mutable std::atomic<nlohmann::ordered_json*> m_parsed{nullptr};
};

}  // namespace tarvo
