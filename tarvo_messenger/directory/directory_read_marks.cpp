/*
 * Maintains how far each conversation has been read and which sealed messages were passed without
 * being opened, both inside the directory module the caller hands in. observe and markRead choose
 * messages and pass them to seen, which advances the read mark and notes unopened sealed ones;
 * markReadable removes such a note once a message is opened. The set m_readable lives in memory
 * beside the module and lets seen recognise messages opened earlier. readThrough combines mark and
 * notes into one position, and observe also returns the messages that deserve a notification.
 */
#include "tarvo_messenger/directory/directory_read_marks.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/pipeline/envelope_keys.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory/directory_state.h"
#include "tarvo_messenger/directory_controller.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = directory_keys;

namespace {

// A copy of object[key], an empty object when absent.
ordered_json innerObject(const ordered_json& object, const QString& key) {
    const ordered_json* inner = DirectoryState::member(object, key);
    if (!inner) return ordered_json::object();
    if (!inner->is_object()) throw TypeError("Directory entry is not an object");
    return *inner;
}

qint64 intMember(const ordered_json& object, const QString& key) {
    const ordered_json* value = DirectoryState::member(object, key);
    // An absent entry reads as 0, so in a conversation without a read mark any positive sequence
    // counts as new.
    if (!value) return 0;
    if (!isJsonInteger(*value)) throw TypeError("Directory entry is not an integer");
    return value->get<qint64>();
}

bool hasTransforms(const ordered_json& message) {
    // Missing content or transforms mean an unsealed message, but a wrong JSON type throws, so a
    // malformed record is not mistaken for a plain one.
    const ordered_json* content = optionalValue(message, account_keys::kContent);
    if (!content) return false;
    if (!content->is_object()) throw TypeError("Message content is not an object");
    const ordered_json* transforms = optionalValue(*content, envelope_keys::kTransforms);
    if (!transforms) return false;
    if (!transforms->is_array()) throw TypeError("Message transforms are not a list");
    return !transforms->empty();
}

bool hasTransforms(const StoredMessage& message) {
    return message.isPlain() ? message.hasTransforms() : hasTransforms(message.json());
}

// "<key>:<sequence>", the name of an opened sealed message.
template <typename Message>
QString readableName(const Message& message, const QString& ownUserId) {
    // For key "bob" and sequence 9 this gives "bob:9". One template serves stored records and raw
    // JSON, so a message remembered in one form is found again in the other.
    return conversationKey(message, ownUserId) + u':' + QString::number(DirectoryState::sequence(message));
}

}  // namespace

DirectoryReadMarks::DirectoryReadMarks(DirectoryController& directory)
    : m_directory(directory), m_messages(directory.client()) {}

DirectoryReadMarks::~DirectoryReadMarks() = default;

void DirectoryReadMarks::seen(ordered_json& module, const StoredMessage& message) {
    const QString me = m_directory.client().userId();
    const QString key = conversationKey(message, me);
    const qint64 sequence = DirectoryState::sequence(message);
    ordered_json read = directoryObjectField(module, keys::kRead);
    const bool open = m_readable.contains(readableName(message, me));
    // Done before the early return below, because a message is often opened after the read mark
    // has passed it: with the mark at 12, opening message 9 must still remove its note.
    if (open) clearUnread(module, key, sequence);
    // The read mark only rises: from 7, message 12 moves it to 12, while message 5 changes nothing
    // and gets no unread note.
    if (intMember(read, key) >= sequence) return;
    const QString mode = m_directory.entry(key).mode;
    const bool sealed =
        hasTransforms(message) || mode == QLatin1String(keys::kModeDh) || mode == QLatin1String(keys::kModeOtp);
    // The read mark moves past a sealed message that is not open yet, so the note is what keeps it
    // counted as unread. Either the message's own transforms or the chat's mode makes it sealed.
    if (sealed && !open) {
        ordered_json unread = directoryObjectField(module, keys::kUnreadCrypto);
        ordered_json marks = innerObject(unread, key);
        marks[QString::number(sequence).toStdString()] = true;
        unread[toStd(key)] = std::move(marks);
        module[keys::kUnreadCrypto] = std::move(unread);
    }
    read[toStd(key)] = sequence;
    module[keys::kRead] = std::move(read);
}

bool DirectoryReadMarks::clearUnread(ordered_json& module, const QString& key, qint64 sequence) {
    ordered_json unread = directoryObjectField(module, keys::kUnreadCrypto);
    ordered_json marks = innerObject(unread, key);
    const std::string text = QString::number(sequence).toStdString();
    // The result tells the caller whether the module changed; without a note for this sequence
    // nothing is written back.
    if (!marks.contains(text)) return false;
    marks.erase(text);
    // The last note takes the conversation's entry with it, so no empty objects pile up in the
    // module.
    if (marks.empty()) {
        unread.erase(toStd(key));
    } else {
        unread[toStd(key)] = std::move(marks);
    }
    module[keys::kUnreadCrypto] = std::move(unread);
    return true;
}

void DirectoryReadMarks::markRead(ordered_json& module, const QString& key, std::optional<qint64> upTo) {
    // One copy serves the whole loop, since seen changes the read marks and unread notes but not
    // the deletions.
    const ordered_json deletions = directoryObjectField(module, keys::kDeletions);
    for (const StoredMessage* message : m_messages.of(key)) {
        if (upTo && DirectoryState::sequence(*message) > *upTo) continue;
        if (!m_directory.incoming(*message) || !m_directory.visible(*message, deletions)) continue;
        // Relies on ascending sequences. If message 10 came before a sealed, unopened 9, the mark
        // would already stand at 10 and seen would return at 9 without noting it as unread.
        seen(module, *message);
    }
}

bool DirectoryReadMarks::markReadable(ordered_json& module, const ordered_json& message) {
    const QString me = m_directory.client().userId();
    if (!message_record::sequence(message)) return false;
    if (message_record::hasText(message, account_keys::kSenderId, me)) return false;
    if (!m_directory.incoming(message)) return false;
    // Remembered even when no note exists yet: if the message is opened before it is seen, seen
    // finds it here and does not mark it unread. The return value covers the module alone, so
    // false can still mean that the message was remembered.
    m_readable.insert(readableName(message, me));
    return clearUnread(module, conversationKey(message, me), DirectoryState::sequence(message));
}

void DirectoryReadMarks::rememberReadable(const ordered_json& message) {
    if (!message_record::sequence(message)) return;
    // Touches memory only. A note already in the module stays until seen or markReadable meets the
    // message.
    m_readable.insert(readableName(message, m_directory.client().userId()));
}

qint64 DirectoryReadMarks::readThrough(const DirectoryState& state, const QString& key) {
    qint64 through = state.readMark(key);
    const ordered_json* marks = state.unreadCrypto(key);
    if (!marks || marks->empty()) return through;
    for (const StoredMessage* message : m_messages.of(key)) {
        const qint64 sequence = DirectoryState::sequence(*message);
        if (!marks->contains(QString::number(sequence).toStdString())) continue;
        // The position stops just before the earliest visible unopened message. With the read mark
        // at 12 and notes for 9 and 11, it becomes 8 and stays there. Notes of messages that are
        // deleted or not stored do not hold it back.
        if (m_directory.visible(*message)) through = std::min(through, sequence - 1);
    }
    return through;
}

std::vector<ordered_json> DirectoryReadMarks::observe(ordered_json& module, const std::optional<QString>& screenKey,
                                                      qint64 readPosition) {
    const QString me = m_directory.client().userId();
    const qint64 cursor = m_directory.client().document().cursor();
    if (!module.is_object()) throw TypeError("Directory module is not an object");
    // Without a stored value this is the first observation: nothing is reported, and only the
    // cursor is recorded below, so existing history raises no notifications.
    std::optional<qint64> notified;
    if (const ordered_json* stored = optionalValue(module, keys::kNotified)) {
        if (!isJsonInteger(*stored)) throw TypeError("Directory field \"notified\" is not an integer");
        notified = stored->get<qint64>();
    }
    const ordered_json deletions = directoryObjectField(module, keys::kDeletions);
    // Whether a stored message is another's visible message in a subscribed chat.
    const auto attention = [&](const StoredMessage& message, const QString& key) {
        return m_directory.visible(message, deletions) && m_directory.incoming(message) &&
               !message_record::hasText(message, account_keys::kSenderId, me) && m_directory.subscribed(key);
    };
    // Only the open chat's messages and those after the last observation are
    // read: the loop calls this every cycle, and the stored history is large.
    if (screenKey) {
        for (const StoredMessage* stored : m_messages.of(*screenKey)) {
            // Messages beyond the read position stay unread even though their chat is open.
            // Stopping here depends on ascending sequences.
            if (DirectoryState::sequence(*stored) > readPosition) break;
            if (attention(*stored, *screenKey)) seen(module, *stored);
        }
    }
    std::vector<ordered_json> found;
    if (notified) {
        const SequencedMessages::List& all = m_messages.all();
        // Binary search for the first message after the last observation: with notified at 40 and
        // sequences 38, 40, 41, 43 it lands on 41.
        const auto first = std::partition_point(all.begin(), all.end(), [&](const StoredMessage* stored) {
            return DirectoryState::sequence(*stored) <= *notified;
        });
        for (auto it = first; it != all.end(); ++it) {
            const StoredMessage& message = **it;
            // Messages past the cursor wait for a later call. With the cursor at 42, message 41 is
            // examined now; 42 is then stored as notified, and 43 is picked up once the cursor
            // reaches it.
            if (DirectoryState::sequence(message) > cursor) break;
            const QString key = conversationKey(message, me);
            if (!attention(message, key)) continue;
            // The open chat and muted chats raise no notification, yet notified still moves past
            // their messages, so closing or unmuting the chat later does not bring them up.
            if ((screenKey && *screenKey == key) || m_directory.entry(key).muted) continue;
            found.push_back(message.copyJson());
        }
    }
    module[keys::kNotified] = cursor;
    return found;
}

}  // namespace tarvo
