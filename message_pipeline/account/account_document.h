#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message_pipeline/account/message_list.h"

namespace tarvo {

class StoredMessage;

// The account document (format in account_keys.h) as a persistent value. A
// copy shares every part with its source, and a change replaces only what it
// touches (the outbox list, one module, the message blocks a merge reaches),
// so an operation can copy, change and commit in the same time over 1,000 or
// 50,000 stored messages.
// Every stored JSON value keeps its compact text once made; writing the
// document hands those texts out instead of serialising every message again.
// A message record is held as a StoredMessage: that text, checked when it was
// read, with the fields that whole-history walks read split out; it is parsed
// on a reader's first message(i), so the stored history costs little more
// than its size on disk until it is read.
// Not thread-safe, except that writeText after cacheText only reads and a
// record's parse may be asked for from any thread.
class AccountDocument {
public:
    // {"version":1,"cursor":0,"outbox":[],"messages":[]}
    AccountDocument();

    // Takes a stored document over as it is, keys and key order included.
    // Throws TypeError when json is not an object; the caller checks the
    // rest (AccountDocument::isAcceptable).
    static AccountDocument fromJson(nlohmann::ordered_json json);
    // The same from the document's text, checked whole at once (strict JSON
    // and UTF-8) without parsing the message records: a damaged record fails
    // here, never when it is read. Throws FormatError("Invalid JSON") or
    // TypeError when the text is JSON but not an object.
    static AccountDocument fromText(std::string_view text);

    // A document this client may take over: "version" 1, "user_id" userId,
    // an integer "cursor" of at least 0, "outbox" and "messages" arrays.
    bool isAcceptable(const QString& userId) const;

    // A deep copy of the whole document.
    nlohmann::ordered_json toJson() const;
    // Its compact JSON text, equal to jsonBytes(toJson()).
    QByteArray toBytes() const;
    // Makes the text of every part that lacks one, so that writeText only
    // reads; message records always have theirs, so this costs what changed.
    void cacheText() const;
    // Indexes the message ids now, e.g. on the worker that read the document,
    // so that the first merge does not index them on the caller's thread.
    void indexMessages() const;
    // Hands the compact JSON text to put piece by piece, in order, without
    // joining it. Every piece lives as long as the document (records' and
    // values' texts, keys, literals), so a writer may gather pieces before
    // writing them. After cacheText(), it only reads, so another thread may
    // run it while this thread keeps using the document.
    void writeText(const std::function<void(const char* data, qsizetype size)>& put) const;

    qint64 cursor() const;
    void setCursor(qint64 cursor);
    void setUserId(const QString& userId);

    // Outbox entries, oldest first.
    qsizetype outboxSize() const;
    const nlohmann::ordered_json& outboxEntry(qsizetype index) const;
    void appendOutboxEntry(nlohmann::ordered_json entry);
    void removeOutboxEntries(const std::function<bool(const nlohmann::ordered_json&)>& drop);
    void removeFirstOutboxEntry();

    // Message records, ascending by "sequence". A stored record stays at the
    // same address in every copy of this document that shares it; walks over
    // the whole history read its split fields. message(i) parses the record
    // on its first call and keeps the parse with it.
    qsizetype messageCount() const;
    const StoredMessage& storedMessage(qsizetype index) const;
    const nlohmann::ordered_json& message(qsizetype index) const;
    // Merges records by "id": a metadata-only record never replaces a full
    // one, and a record with the same JSON text changes nothing; otherwise
    // the incoming record takes the id's place. Returns whether anything
    // changed; then the messages are ordered by ascending "sequence".
    // Throws StateError("Invalid message") for a record without a string
    // "id" or an integer "sequence".
    bool mergeMessages(const std::vector<nlohmann::ordered_json>& records);
    // True when both hold the very same message list: one is a copy of the
    // other and no change of messages happened since, so message(i) of one is
    // message(i) of the other, at the same address.
    bool sharesMessages(const AccountDocument& other) const;
    // True when this document's messages begin with every record of
    // earlier's, the very same records in the same order (as after a merge
    // of newer messages only).
    bool extendsMessages(const AccountDocument& earlier) const;
    // The records added since earlier (by index) and the ones gone, costing
    // what changed when this document came from earlier through merges;
    // nullopt when a changed record has no integer "sequence".
    std::optional<MessageList::Difference> messageChangesSince(const AccountDocument& earlier) const;

    // Module states by name. Throw TypeError when "modules" is not an object.
    const nlohmann::ordered_json* module(const QString& name) const;
    // The module's compact JSON text, nullopt when there is no such module.
    std::optional<std::string> moduleText(const QString& name) const;
    void setModule(const QString& name, nlohmann::ordered_json state);
    // The same with the state's compact JSON text (dumpJson) made already.
    void setModule(const QString& name, nlohmann::ordered_json state, std::string compactText);

    // Upload records by attachment id. Throw TypeError when
    // "attachment_uploads" is not an object.
    QStringList uploadIds() const;
    const nlohmann::ordered_json* upload(const QString& attachmentId) const;
    void setUpload(const QString& attachmentId, nlohmann::ordered_json record);
    void removeUploads(const std::function<bool(const QString&)>& drop);

    struct Node;
    struct Part;

private:
    struct Slot {
        std::string key;
        std::string quotedKey;  // its JSON text
        std::shared_ptr<const Part> part;
    };
    static Slot slotOf(std::string key, std::shared_ptr<const Part> part);
    const Part* find(const char* key) const;
    const Part& list(const char* key) const;
    const Part* map(const char* key) const;
    void replace(const char* key, std::shared_ptr<const Part> part);

    // Top-level keys in document order, each with its shared part.
    std::vector<Slot> m_slots;
};

}  // namespace tarvo
