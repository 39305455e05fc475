/*
 * Answers questions about one stored version of the directory module and checks JSON types while
 * reading, not up front. Map fields go through index(), which turns a JSON object into a hash from
 * key to a pointer into the document, so no values are copied. Those pointers live as long as the
 * document, which the state and each ChatRecords it hands out hold by shared pointer. Chat
 * look-ups run through records() and record(), and entry() builds on them to tell who the peer is.
 */
#include "tarvo_messenger/directory/directory_state.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/chat_key.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/directory/directory_keys.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = directory_keys;

namespace {

// [[noreturn]] lets callers use a value right after the check and lets integer() end here without
// returning one.
[[noreturn]] void wrongType(const char* field, const char* expected) {
    throw TypeError(
        QStringLiteral("Directory field \"%1\" is not %2").arg(QLatin1String(field), QLatin1String(expected)));
}

// A stored null counts as absent, so {"title": null} reads like a record without title.
const ordered_json* value(const ordered_json& object, const char* field) {
    auto it = object.find(field);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A text field that may be absent (read as empty).
QString optionalText(const ordered_json& record, const char* field) {
    const ordered_json* text = value(record, field);
    if (!text) return {};
    if (!text->is_string()) wrongType(field, "a text");
    return fromStd(text->get_ref<const std::string&>());
}

QString requiredText(const ordered_json& record, const char* field) {
    const ordered_json* text = value(record, field);
    if (!text || !text->is_string()) wrongType(field, "a text");
    return fromStd(text->get_ref<const std::string&>());
}

qint64 integer(const ordered_json& number, const char* field) {
    if (!isJsonInteger(number)) wrongType(field, "an integer");
    // asInt's FormatError is turned into TypeError, the type that the class promises for a stored
    // value it cannot use.
    try {
        return asInt(number, field);
    } catch (const FormatError&) {
        wrongType(field, "an integer");  // beyond 64 bits
    }
}

const ordered_json& recordObject(const ordered_json& record) {
    if (!record.is_object()) wrongType(keys::kChats, "a map of objects");
    return record;
}

// Flags are lenient where texts and numbers throw: an absent flag, or one stored as "yes" or 1,
// reads as false.
bool isTrue(const ordered_json* flag) {
    return flag && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

const ordered_json* ChatRecords::find(const QString& chatId) const {
    return m_records.value(chatId, nullptr);
}

DirectoryState::DirectoryState(std::shared_ptr<const AccountDocument> document, QString userId)
    : m_document(std::move(document)), m_userId(std::move(userId)) {
    // Reads through m_document because the parameter has been moved from. The document must not be
    // null; the pointer taken here stays valid as long as m_document holds it.
    m_source = m_document->module(QLatin1String(keys::kModule));
}

DirectoryState::~DirectoryState() = default;

// Does not throw: a record that is no object, or whose type is missing or no text, counts as not a
// community.
bool DirectoryState::isCommunity(const ordered_json& record) {
    if (!record.is_object()) return false;
    auto type = record.find(keys::kType);
    if (type == record.end() || !type->is_string()) return false;
    const auto& text = type->get_ref<const std::string&>();
    return text == keys::kTypeGroup || text == keys::kTypeChannel;
}

qint64 DirectoryState::joinedSequence(const ordered_json& record) {
    const ordered_json* joined = value(recordObject(record), keys::kViewerJoinedSequence);
    return joined ? integer(*joined, keys::kViewerJoinedSequence) : 0;
}

qint64 DirectoryState::sequence(const ordered_json& message) {
    if (!message.is_object()) throw TypeError("Stored message is not an object");
    const ordered_json* number = value(message, account_keys::kSequence);
    if (!number) wrongType(account_keys::kSequence, "an integer");
    return integer(*number, account_keys::kSequence);
}

qint64 DirectoryState::sequence(const StoredMessage& message) {
    if (const auto number = message.sequence()) return *number;
    return sequence(message.json());  // throws as the record's parse says
}

// -1 lies below every mark that applyDeletions accepts, since that refuses negative ones, so "no
// deletion" and "deleted through 0" stay apart. A deletion record that lacks the mark is an error,
// not -1.
qint64 DirectoryState::through(const ordered_json* deletion) {
    if (!deletion) return -1;
    if (!deletion->is_object()) wrongType(keys::kDeletions, "a map of objects");
    const ordered_json* mark = value(*deletion, keys::kThrough);
    if (!mark) wrongType(keys::kThrough, "an integer");
    return integer(*mark, keys::kThrough);
}

// Unlike value(), a null stored under the key comes back as a pointer to that null, so nullptr
// means that the key is missing.
const ordered_json* DirectoryState::member(const ordered_json& object, const QString& key) {
    if (!object.is_object()) throw TypeError("Directory map is not an object");
    auto it = object.find(toStd(key));
    return it == object.end() ? nullptr : &*it;
}

// The table is built aside and put into the slot only when complete. A wrong type throws before
// that, so the slot stays empty and the next call throws again. A missing module or field is kept
// as an empty table.
const DirectoryState::Index& DirectoryState::index(std::optional<Index>& slot, const char* field) const {
    if (slot) return *slot;
    Index built;
    if (m_source) {
        if (!m_source->is_object()) throw TypeError("Directory module is not an object");
        if (const ordered_json* object = value(*m_source, field)) {
            if (!object->is_object()) wrongType(field, "an object");
            built.reserve(qsizetype(object->size()));
            // The loop's entry refers to the value inside the document, so its address stays good
            // after the loop.
            for (const auto& [key, entry] : object->items()) built.insert(fromStd(key), &entry);
        }
    }
    return slot.emplace(std::move(built));
}

const ordered_json* DirectoryState::find(std::optional<Index>& slot, const char* field, const QString& key) const {
    return index(slot, field).value(key, nullptr);
}

std::shared_ptr<const ChatRecords> DirectoryState::records() const {
    if (m_records) return m_records;
    // A local slot is enough, as m_records keeps the result for later calls.
    std::optional<Index> chats;
    const Index& byId = index(chats, keys::kChats);
    auto records = std::make_shared<ChatRecords>();
    // A caller may keep the records longer than this state; without the owner their raw pointers
    // would then dangle.
    records->m_owner = m_document;
    records->m_records = byId;
    // The index lost the stored order; walk the object once more for it.
    if (m_source && !byId.isEmpty()) {
        // The dereference needs no check: a non-empty index proves that the field exists and is an
        // object.
        const ordered_json& object = *value(*m_source, keys::kChats);
        records->m_ids.reserve(qsizetype(object.size()));
        for (const auto& [key, entry] : object.items()) records->m_ids.append(fromStd(key));
    }
    m_records = std::move(records);
    return m_records;
}

const ordered_json* DirectoryState::record(const QString& key) const {
    const ChatKey chat = ChatKey::fromText(key);
    if (!chat.isChat()) return nullptr;
    return records()->find(chat.chatId());
}

QMap<QString, QString> DirectoryState::contacts() const {
    std::optional<Index> slot;
    const Index& names = index(slot, keys::kContacts);
    QMap<QString, QString> contacts;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        // One name of another type fails the whole map instead of dropping that contact.
        if (!it.value()->is_string()) wrongType(keys::kContacts, "a map of texts");
        contacts.insert(it.key(), fromStd(it.value()->get_ref<const std::string&>()));
    }
    return contacts;
}

ChatEntry DirectoryState::entry(const QString& key) const {
    ChatEntry entry;
    // A key that names no chat is itself the peer id and needs no stored record, so "Unknown chat"
    // cannot arise for it.
    if (!ChatKey::fromText(key).isChat()) {
        entry.peer = key;
        entry.mode = QLatin1String(keys::kModeLegacy);
        return entry;
    }
    const ordered_json* found = record(key);
    if (!found) throw StateError("Unknown chat");
    const ordered_json& record = recordObject(*found);
    entry.chatId = requiredText(record, keys::kId);
    entry.mode = requiredText(record, keys::kMode);
    entry.title = optionalText(record, keys::kTitle);
    entry.type = optionalText(record, keys::kType);
    entry.viewerRole = optionalText(record, keys::kViewerRole);
    entry.muted = isTrue(value(record, keys::kViewerMuted));
    if (isCommunity(record)) {
        entry.peer = QLatin1String(keys::kCommunityPrefix) + entry.chatId;
    } else {
        const QString creator = optionalText(record, keys::kCreatorId);
        // The peer is the other side of the chat: with creator A and peer B, A's device shows B
        // and B's device shows A.
        entry.peer = creator == m_userId ? optionalText(record, keys::kPeerId) : creator;
    }
    return entry;
}

// Only a community can be present yet not subscribed: its role is then empty, as mergeChats leaves
// it when the server no longer lists the community. Plain peer keys and personal chats count as
// subscribed, a chat key without record does not.
bool DirectoryState::subscribed(const QString& key) const {
    if (!ChatKey::fromText(key).isChat()) return true;
    const ordered_json* found = record(key);
    if (!found) return false;
    if (!isCommunity(*found)) return true;
    return !optionalText(*found, keys::kViewerRole).isEmpty();
}

bool DirectoryState::hasDeletion(const QString& key) const {
    return index(m_deletions, keys::kDeletions).contains(key);
}

qint64 DirectoryState::deletedThrough(const QString& key) const {
    return through(find(m_deletions, keys::kDeletions, key));
}

qint64 DirectoryState::readMark(const QString& key) const {
    const ordered_json* mark = find(m_read, keys::kRead, key);
    return mark ? integer(*mark, keys::kRead) : 0;
}

const ordered_json* DirectoryState::unreadCrypto(const QString& key) const {
    const ordered_json* sequences = find(m_unreadCrypto, keys::kUnreadCrypto, key);
    if (sequences && !sequences->is_object()) wrongType(keys::kUnreadCrypto, "a map of objects");
    return sequences;
}

bool DirectoryState::pinned(const QString& key) const {
    return isTrue(find(m_pinned, keys::kPinned, key));
}

bool DirectoryState::archived(const QString& key) const {
    return isTrue(find(m_archived, keys::kArchived, key));
}

// On by default, so isTrue would not do: only a stored false turns it off, while a missing or
// non-boolean value reads as true.
bool DirectoryState::autoImages(const QString& key) const {
    const ordered_json* flag = find(m_autoImages, keys::kAutoImages, key);
    return !(flag && flag->is_boolean() && !flag->get<bool>());
}

// The result is a copy: a change reaches the module only when the caller assigns it back, and an
// edit that throws before that leaves the field as it was.
ordered_json directoryObjectField(const ordered_json& module, const char* field) {
    if (!module.is_object()) throw TypeError("Directory module is not an object");
    const ordered_json* stored = optionalValue(module, field);
    if (!stored) return ordered_json::object();
    if (!stored->is_object()) {
        throw TypeError(QStringLiteral("Directory field \"%1\" is not an object").arg(QLatin1String(field)));
    }
    return *stored;
}

}  // namespace tarvo
