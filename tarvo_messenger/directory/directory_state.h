#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/directory/chat_entry.h"

namespace tarvo {

class AccountDocument;
class StoredMessage;

// The chat records of one stored directory module by chat id, read-only and
// in stored order. Keeps the document they live in alive.
class ChatRecords {
public:
    // The record stored under chatId, nullptr when there is none.
    const nlohmann::ordered_json* find(const QString& chatId) const;
    // The chat ids in stored order.
    const QStringList& ids() const { return m_ids; }
    qsizetype size() const { return m_ids.size(); }

private:
    friend class DirectoryState;
    std::shared_ptr<const AccountDocument> m_owner;
    QStringList m_ids;
    QHash<QString, const nlohmann::ordered_json*> m_records;
};

// Contact names by peer user id, shared and read-only.
using ContactMap = std::shared_ptr<const QMap<QString, QString>>;

// One stored version of module "directory-v1", read-only, with look-ups by
// conversation key. Shares the stored values instead of copying them; the
// look-up tables fill on first use (not thread-safe). A look-up that meets a
// stored value of the wrong JSON type throws TypeError, every time it is asked.
class DirectoryState {
public:
    DirectoryState(std::shared_ptr<const AccountDocument> document, QString userId);
    ~DirectoryState();
    DirectoryState(const DirectoryState&) = delete;
    DirectoryState& operator=(const DirectoryState&) = delete;

    // The stored module object (nullptr when the document has none); its
    // address names this version of the module.
    const nlohmann::ordered_json* source() const { return m_source; }
    const QString& userId() const { return m_userId; }

    std::shared_ptr<const ChatRecords> records() const;
    // The record of an "@" key, nullptr for another key or an unknown chat.
    const nlohmann::ordered_json* record(const QString& key) const;
    // A fresh map of "contacts".
    QMap<QString, QString> contacts() const;

    // The entry of a key with zero counts. Throws StateError("Unknown chat")
    // for an "@" key without record.
    ChatEntry entry(const QString& key) const;
    bool subscribed(const QString& key) const;
    bool hasDeletion(const QString& key) const;
    // "through" of the key's deletion, -1 when it has none.
    qint64 deletedThrough(const QString& key) const;
    // The stored read mark, 0 when none.
    qint64 readMark(const QString& key) const;
    // The key's "unread_crypto" object, nullptr when none.
    const nlohmann::ordered_json* unreadCrypto(const QString& key) const;
    bool pinned(const QString& key) const;
    bool archived(const QString& key) const;
    bool autoImages(const QString& key) const;

    // "type" is "group" or "channel".
    static bool isCommunity(const nlohmann::ordered_json& record);
    // "viewer_joined_sequence", 0 when absent.
    static qint64 joinedSequence(const nlohmann::ordered_json& record);
    // A stored message's "sequence"; TypeError when it is not an integer.
    static qint64 sequence(const nlohmann::ordered_json& message);
    static qint64 sequence(const StoredMessage& message);
    // "through" of one deletion record, -1 for nullptr.
    static qint64 through(const nlohmann::ordered_json* deletion);
    // The value under key in a JSON object, nullptr when absent. Throws
    // TypeError when object is not an object.
    static const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const QString& key);

private:
    using Index = QHash<QString, const nlohmann::ordered_json*>;
    const Index& index(std::optional<Index>& slot, const char* field) const;
    const nlohmann::ordered_json* find(std::optional<Index>& slot, const char* field, const QString& key) const;

    std::shared_ptr<const AccountDocument> m_document;
    const nlohmann::ordered_json* m_source = nullptr;
    QString m_userId;
    mutable std::shared_ptr<const ChatRecords> m_records;
    mutable std::optional<Index> m_read;
    mutable std::optional<Index> m_unreadCrypto;
    mutable std::optional<Index> m_deletions;
    mutable std::optional<Index> m_pinned;
    mutable std::optional<Index> m_archived;
    mutable std::optional<Index> m_autoImages;
};

// A copy of module[field] of a directory module being edited, an empty object
// when absent. Throws TypeError when the module or the field is not an object.
nlohmann::ordered_json directoryObjectField(const nlohmann::ordered_json& module, const char* field);

}  // namespace tarvo
