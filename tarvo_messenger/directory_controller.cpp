/*
 * Answers questions about chats, contacts, flags and read positions from the client's committed
 * document, and writes changes back to one module of it. Reads go through readState() and chats(),
 * which cache by client revision; the search results are cached on top and dropped when the lists
 * beneath them change. Writes go through change(), which hands an edit a copy of the module and
 * saves the copy if it differs. DirectoryReadMarks supplies the read-mark edits, and DirectorySync
 * talks to the server and gets change() for its merges.
 */
#include "tarvo_messenger/directory_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/async/failed_task.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/directory/chat_list_builder.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory/directory_read_marks.h"
#include "tarvo_messenger/directory/directory_sync.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = directory_keys;

namespace {

// 16 random bytes, which newId() writes as 32 hex digits.
constexpr qsizetype kIdBytes = 16;

QString moduleName() {
    return QLatin1String(keys::kModule);
}

// The search form of a query: trimmed, lower-cased without regard to language.
QString searchText(const QString& query) {
    return trimWhiteSpace(query).toLower();
}

// A copy of module[field] (an empty object when absent) with value under key.
void setFlag(ordered_json& module, const char* field, const QString& key, bool value) {
    // Both type checks come before the assignment to module, so a call that throws leaves the
    // module as it was.
    if (!module.is_object()) throw TypeError("Directory module is not an object");
    ordered_json flags = ordered_json::object();
    if (const ordered_json* stored = optionalValue(module, field)) {
        if (!stored->is_object()) {
            throw TypeError(QStringLiteral("Directory field \"%1\" is not an object").arg(QLatin1String(field)));
        }
        flags = *stored;
    }
    // A cleared flag is stored as false, not removed, and the flags of other keys are kept.
    flags[toStd(key)] = value;
    module[field] = std::move(flags);
}

}  // namespace

// m_contacts and m_chats start as empty containers, not null pointers: readState() compares new
// names with *m_contacts on its first run, before anything has been loaded.
DirectoryController::DirectoryController(ReliableClient& client, ApiTransport& transport, QObject* parent)
    : QObject(parent),
      m_client(client),
      m_transport(transport),
      m_contacts(std::make_shared<const QMap<QString, QString>>()),
      m_chats(std::make_shared<const QList<ChatEntry>>()),
      m_builder(std::make_unique<ChatListBuilder>(client.userId())),
      m_readMarks(std::make_unique<DirectoryReadMarks>(*this)),
      m_sync(std::make_unique<DirectorySync>(
          *this, transport, [this](DirectoryEdit<void> edit) { return change<void>(std::move(edit)); })) {}

DirectoryController::~DirectoryController() = default;

QString DirectoryController::newId() {
    return toHex(crypto::randomBytes(kIdBytes));
}

ordered_json DirectoryController::state() const {
    return m_client.moduleSnapshot(moduleName());
}

// One copy of the document serves the callers within a revision, so readState() and chats() build
// from the same data. A caller may hold the result over later commits, since a new revision
// replaces the pointer and leaves the old document alone.
std::shared_ptr<const AccountDocument> DirectoryController::snapshot() {
    const qint64 revision = m_client.revision();
    if (m_snapshotRevision != revision) {
        // Shares the committed values; the client never changes them in place.
        m_snapshot = std::make_shared<const AccountDocument>(m_client.document());
        m_snapshotRevision = revision;
    }
    return m_snapshot;
}

const DirectoryState& DirectoryController::readState() {
    const qint64 revision = m_client.revision();
    // Two checks save work here: an unchanged revision returns at once, and a new revision whose
    // module is the same value only moves m_moduleRevision on.
    if (m_moduleRevision == revision) return *m_state;
    std::shared_ptr<const AccountDocument> document = snapshot();
    // A commit that left the module alone keeps its stored value, so the
    // state built from it still holds. m_state keeps the old value alive, so
    // an equal address is the same value.
    if (!m_state || m_state->source() != document->module(moduleName())) {
        auto state = std::make_shared<const DirectoryState>(document, m_client.userId());
        QMap<QString, QString> names = state->contacts();
        // The map is replaced only when the names differ. chatByKey() compares the m_contacts
        // pointer, so a needless new map would throw away its index and the search results with
        // it.
        if (names != *m_contacts) {
            m_contacts = std::make_shared<const QMap<QString, QString>>(std::move(names));
            dropContactQueries();
        }
        m_state = std::move(state);
    }
    // Set last, so that a throw while the state is built leaves the old revision in place and the
    // next call tries again.
    m_moduleRevision = revision;
    return *m_state;
}

// The three belong together: the query result is filtered from the sorted ids, and both are
// derived from the names in m_contacts.
void DirectoryController::dropContactQueries() {
    m_sortedContactIds.reset();
    m_lastContactQuery.reset();
    m_contactQueryResult.clear();
}

ContactMap DirectoryController::contacts() {
    readState();
    return m_contacts;
}

std::shared_ptr<const ChatRecords> DirectoryController::records() {
    return readState().records();
}

// The id itself stands in for the name of a peer who is not among the contacts.
QString DirectoryController::name(const QString& peerId) {
    readState();
    auto it = m_contacts->constFind(peerId);
    return it == m_contacts->cend() ? peerId : *it;
}

bool DirectoryController::isCommunity(const ordered_json& record) {
    return DirectoryState::isCommunity(record);
}

ChatEntry DirectoryController::entry(const QString& key) {
    return readState().entry(key);
}

bool DirectoryController::subscribed(const QString& key) {
    return readState().subscribed(key);
}

// With deletions given, the limit is read from that object instead of the stored state, so a
// caller can test against deletions that are not committed yet. The limit itself is hidden:
// deleted through 7 hides sequence 7 and shows 8.
template <typename Message>
bool DirectoryController::visibleMessage(const Message& message, const ordered_json* deletions) {
    const QString key = conversationKey(message, m_client.userId());
    const qint64 through =
        deletions ? DirectoryState::through(DirectoryState::member(*deletions, key)) : readState().deletedThrough(key);
    return DirectoryState::sequence(message) > through;
}

bool DirectoryController::visible(const ordered_json& message) {
    return visibleMessage(message, nullptr);
}

bool DirectoryController::visible(const StoredMessage& message) {
    return visibleMessage(message, nullptr);
}

bool DirectoryController::visible(const ordered_json& message, const ordered_json& deletions) {
    return visibleMessage(message, &deletions);
}

bool DirectoryController::visible(const StoredMessage& message, const ordered_json& deletions) {
    return visibleMessage(message, &deletions);
}

qint64 DirectoryController::deletedThrough(const QString& key) {
    return readState().deletedThrough(key);
}

// Messages addressed to this user count at once, without a look at the directory. Community
// messages count only while subscribed and only after the joining point: joined at 12, sequence 12
// does not count and 13 does.
template <typename Message>
bool DirectoryController::incomingMessage(const Message& message) {
    if (message_record::hasText(message, account_keys::kRecipientId, m_client.userId())) return true;
    if (!message_record::isCommunity(message)) return false;
    // A community message has a valid chat id.
    const QString key = ChatKey::forChat(message_record::text(message, account_keys::kChatId)).text();
    const DirectoryState& state = readState();
    // The subscription test must come first, as it keeps the record from being dereferenced for a
    // key that is not subscribed.
    return state.subscribed(key) &&
           DirectoryState::sequence(message) > DirectoryState::joinedSequence(*state.record(key));
}

bool DirectoryController::incoming(const ordered_json& message) {
    return incomingMessage(message);
}

bool DirectoryController::incoming(const StoredMessage& message) {
    return incomingMessage(message);
}

ChatList DirectoryController::chats() {
    const qint64 revision = m_client.revision();
    if (m_chatsRevision == revision) return m_chats;
    std::shared_ptr<const AccountDocument> document = snapshot();
    // Called for its effect: it brings m_state to the same revision as document before both go to
    // the builder.
    readState();
    m_chats = std::make_shared<const QList<ChatEntry>>(m_builder->build(std::move(document), m_state));
    m_chatsRevision = revision;
    return m_chats;
}

std::shared_ptr<const ChatIndex> DirectoryController::chatByKey() {
    ChatList list = chats();
    readState();
    // These are pointer comparisons. m_keyMapList and m_keyMapContacts keep the compared objects
    // alive, so an equal address cannot be a new object in an old place. Contacts take part
    // because chatIds() searches their names.
    if (m_keyMap && list == m_keyMapList && m_contacts == m_keyMapContacts) return m_keyMap;
    m_keyMapList = list;
    m_keyMapContacts = m_contacts;
    m_keyMap = std::make_shared<const ChatIndex>(std::move(list));
    // The cached search result was drawn from the old index, so it goes with it.
    m_lastChatQuery.reset();
    m_chatQueryResult.clear();
    return m_keyMap;
}

QStringList DirectoryController::chatIds(const QString& query) {
    // This must run before the cached query is looked at, because it clears that query when the
    // chats or the contact names have changed.
    std::shared_ptr<const ChatIndex> index = chatByKey();
    const QString q = searchText(query);
    if (q.isEmpty()) return index->keys();
    if (m_lastChatQuery != q) {
        QStringList found;
        const QStringList& keys = index->keys();
        // The index's keys and entries run in parallel, so position i names the same chat in both.
        // The fields are joined with spaces into one text, so a query may span two of them: "team
        // p1" finds title "Team" with peer "p1".
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const ChatEntry& entry = index->entries().at(i);
            const QString text =
                m_contacts->value(entry.peer) + u' ' + entry.title + u' ' + entry.peer + u' ' + keys[i];
            if (text.toLower().contains(q)) found.append(keys[i]);
        }
        m_chatQueryResult = std::move(found);
        m_lastChatQuery = q;
    }
    return m_chatQueryResult;
}

QStringList DirectoryController::contactIds(const QString& query) {
    readState();
    if (!m_sortedContactIds) {
        QStringList ids = m_contacts->keys();
        // QString order compares UTF-16 code units.
        std::sort(ids.begin(), ids.end(), [&](const QString& a, const QString& b) {
            const QString& nameA = *m_contacts->find(a);
            const QString& nameB = *m_contacts->find(b);
            // Upper case comes before lower case, so "Zoe" stands ahead of "adam". Equal names are
            // ordered by id, which keeps the order fixed.
            return nameA != nameB ? nameA < nameB : a < b;
        });
        m_sortedContactIds = std::move(ids);
    }
    const QString q = searchText(query);
    if (q.isEmpty()) return *m_sortedContactIds;
    // Only the latest query is remembered. Typing the same text with other case or outer spaces
    // gives the same q and reuses the result; dropContactQueries() clears it when names change.
    if (m_lastContactQuery != q) {
        QStringList found;
        for (const QString& id : *m_sortedContactIds) {
            if ((m_contacts->value(id) + u' ' + id).toLower().contains(q)) found.append(id);
        }
        m_contactQueryResult = std::move(found);
        m_lastContactQuery = q;
    }
    return m_contactQueryResult;
}

bool DirectoryController::pinned(const QString& key) {
    return readState().pinned(key);
}

bool DirectoryController::archived(const QString& key) {
    return readState().archived(key);
}

bool DirectoryController::autoImages(const QString& key) {
    return readState().autoImages(key);
}

// The caller's text is only compared with the known flags, and the module field comes from the
// matching constant. An unknown flag is reported through the returned task, before any change is
// queued.
QCoro::Task<void> DirectoryController::setChatFlag(QString key, QString flag, bool value) {
    const char* field = nullptr;
    if (flag == QLatin1String(keys::kPinned)) {
        field = keys::kPinned;
    } else if (flag == QLatin1String(keys::kArchived)) {
        field = keys::kArchived;
    } else {
        return failedTask(ArgumentError("Unknown chat flag"));
    }
    return change<void>(
        [field, key, value](ordered_json& module, QSet<QString>&) { setFlag(module, field, key, value); });
}

QCoro::Task<void> DirectoryController::setAutoImages(QString key, bool value) {
    return change<void>(
        [key, value](ordered_json& module, QSet<QString>&) { setFlag(module, keys::kAutoImages, key, value); });
}

QCoro::Task<void> DirectoryController::markRead(QString key, std::optional<qint64> upTo) {
    return change<void>(
        [this, key, upTo](ordered_json& module, QSet<QString>&) { m_readMarks->markRead(module, key, upTo); });
}

// The answer arrives only after the module is saved; a failed save fails the task instead. The
// message is moved into the edit because the step may run after this call has returned.
QCoro::Task<bool> DirectoryController::markReadable(ordered_json message) {
    return change<bool>([this, message = std::move(message)](ordered_json& module, QSet<QString>&) {
        return m_readMarks->markReadable(module, message);
    });
}

void DirectoryController::rememberReadable(const ordered_json& message) {
    m_readMarks->rememberReadable(message);
}

// Null means that the stored order is not the order of sequences, so the index cannot give the
// conversation in stored order. An unknown key gives an empty list instead. The list belongs to
// the index and holds only until its next use.
const std::vector<const StoredMessage*>* DirectoryController::storedMessages(const QString& key) {
    SequencedMessages& messages = m_readMarks->messages();
    return messages.inStoredOrder() ? &messages.of(key) : nullptr;
}

qint64 DirectoryController::readThrough(const QString& key) {
    return m_readMarks->readThrough(readState(), key);
}

QCoro::Task<std::vector<ordered_json>> DirectoryController::observe(std::optional<QString> screenKey,
                                                                    qint64 readPosition) {
    return change<std::vector<ordered_json>>([this, screenKey, readPosition](ordered_json& module, QSet<QString>&) {
        return m_readMarks->observe(module, screenKey, readPosition);
    });
}

// From here to rememberCommunity() the calls go to DirectorySync, which brings its merges back
// through the change function passed in the constructor.
QCoro::Task<void> DirectoryController::fetchChats() {
    return m_sync->fetchChats();
}

QCoro::Task<void> DirectoryController::fetchDeletions() {
    return m_sync->fetchDeletions();
}

QCoro::Task<void> DirectoryController::fetchContacts() {
    return m_sync->fetchContacts();
}

QCoro::Task<void> DirectoryController::saveContact(QString peerId, QString name) {
    return m_sync->saveContact(std::move(peerId), std::move(name));
}

QCoro::Task<void> DirectoryController::deleteContact(QString peerId) {
    return m_sync->deleteContact(std::move(peerId));
}

QCoro::Task<QString> DirectoryController::createChat(QString chatId, QString peerId, QString mode, QString title) {
    return m_sync->createChat(std::move(chatId), std::move(peerId), std::move(mode), std::move(title));
}

QCoro::Task<void> DirectoryController::deleteChat(QString key) {
    return m_sync->deleteChat(std::move(key));
}

QCoro::Task<void> DirectoryController::communityAction(QString action, ordered_json body) {
    return m_sync->communityAction(std::move(action), std::move(body));
}

QCoro::Task<void> DirectoryController::rememberCommunity(ordered_json record) {
    return m_sync->rememberCommunity(std::move(record));
}

QCoro::Task<void> DirectoryController::rememberCommunity(ordered_json record, QString requestedId) {
    return m_sync->rememberCommunity(std::move(record), std::move(requestedId));
}

// The edit may alter the module and name chats in the set, which save() passes to the client as
// outbox chats to discard. Since the template's body is in this file, a result type used elsewhere
// needs an instantiation at the end of it.
template <typename T>
QCoro::Task<T> DirectoryController::change(Edit<T> edit) {
    // The chain runs the step only while this directory lives.
    return m_changes.run<T>([this, edit = std::move(edit)] { return changeStep<T>(edit); });
}

template <typename T>
QCoro::Task<T> DirectoryController::changeStep(Edit<T> edit) {
    // Read inside the step, not when the change is requested, so the edit starts from what is
    // committed by then. A module that has no stored text yet counts as "{}" in the comparison
    // made by save().
    ordered_json module = m_client.moduleSnapshot(moduleName());
    // The stored text of the module as it stands, which the document keeps.
    std::string before = m_client.document().moduleText(moduleName()).value_or("{}");
    QSet<QString> discard;
    if constexpr (std::is_void_v<T>) {
        edit(module, discard);
        QCoro::Task<void> saving = save(std::move(module), std::move(before), std::move(discard));
        co_await saving;
    } else {
        // The result is held back until the save has finished, so a caller never gets an answer
        // whose change was not stored. A throw from the edit leaves before save() and commits
        // nothing.
        T result = edit(module, discard);
        QCoro::Task<void> saving = save(std::move(module), std::move(before), std::move(discard));
        co_await saving;
        co_return result;
    }
}

QCoro::Task<void> DirectoryController::save(ordered_json module, std::string before, QSet<QString> discardOutboxChats) {
    // An edit without effect makes no commit: pinning a chat that is already pinned gives the same
    // text, since an ordered object keeps a key's place when its value is set again. Chats to
    // discard force the save even when the module is unchanged.
    if (discardOutboxChats.isEmpty() && dumpJson(module) == before) co_return;
    QCoro::Task<void> saving = m_client.saveModuleState(moduleName(), std::move(module), std::move(discardOutboxChats));
    co_await saving;
}

// The value types that change steps return.
template QCoro::Task<void> DirectoryController::change<void>(Edit<void>);
template QCoro::Task<bool> DirectoryController::change<bool>(Edit<bool>);
template QCoro::Task<std::vector<ordered_json>> DirectoryController::change<std::vector<ordered_json>>(
    Edit<std::vector<ordered_json>>);

}  // namespace tarvo
