/*
 * Maps text to text in a list that keeps insertion order and is searched from the front. insert
 * looks for a key before adding it, so keys stay unique.
 */
#include "message_pipeline/encoding/text_map.h"

#include <algorithm>

namespace tarvo {

TextMap::TextMap(std::initializer_list<Entry> entries) {
    for (const auto& [key, value] : entries) insert(key, value);
}

void TextMap::insert(const QString& key, const QString& value) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
    if (it != m_entries.end()) {
        // A repeated key, also in the constructor's list, takes the newest value but keeps its
        // first position.
        it->second = value;
    } else {
        m_entries.append({key, value});
    }
}

bool TextMap::contains(const QString& key) const {
    return find(key).has_value();
}

std::optional<QString> TextMap::find(const QString& key) const {
    for (const auto& [k, v] : m_entries) {
        if (k == key) return v;
    }
    return std::nullopt;
}

QString TextMap::value(const QString& key, const QString& fallback) const {
    return find(key).value_or(fallback);
}

}  // namespace tarvo
