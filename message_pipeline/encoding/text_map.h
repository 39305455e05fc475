#pragma once

#include <QList>
#include <QString>
#include <initializer_list>
#include <optional>
#include <utility>

namespace tarvo {

// A map from text to text that keeps its insertion order, so that a JSON
// object read into it and written back keeps its key order. Keys are unique:
// inserting an existing key replaces the value in place.
class TextMap {
public:
    using Entry = std::pair<QString, QString>;
    using const_iterator = QList<Entry>::const_iterator;

    TextMap() = default;
    TextMap(std::initializer_list<Entry> entries);

    void insert(const QString& key, const QString& value);
    bool contains(const QString& key) const;
    // The value under key, or nullopt when absent.
    std::optional<QString> find(const QString& key) const;
    // The value under key, or fallback when absent.
    QString value(const QString& key, const QString& fallback = {}) const;

    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const_iterator begin() const { return m_entries.cbegin(); }
    const_iterator end() const { return m_entries.cend(); }

    // Equal entries in the same order.
    bool operator==(const TextMap& other) const = default;

private:
    QList<Entry> m_entries;
};

}  // namespace tarvo
