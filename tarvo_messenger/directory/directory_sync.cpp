/*
 * Moves directory data between the server and the stored module. The request coroutines await the
 * transport, make sure that the controller still exists, and only then use members again. What
 * they store goes as an edit to m_change, which passes it the module and a set of conversation
 * keys to discard. Chat and deletion edits work on a copy of their field and assign it last, so a
 * throw keeps the old field. Creating a chat and running a community action end in fetchChats and
 * a contact change ends in fetchContacts, while deleteChat applies the reply it got.
 */
#include "tarvo_messenger/directory/directory_sync.h"

#include <QCoroTask>
#include <QPointer>
#include <QRegularExpression>
#include <nlohmann/json.hpp>
#include <set>

#include "message_pipeline/account/chat_key.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/failed_task.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory/directory_state.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = directory_keys;

namespace {

// The result refers into reply, so the reply must outlive it; this is why callers copy the list
// before handing it to an edit.
const ordered_json& listOf(const ordered_json& reply, const char* field) {
    const ordered_json* list = reply.is_object() ? optionalValue(reply, field) : nullptr;
    if (!list || !list->is_array()) {
        throw TypeError(QStringLiteral("Reply field \"%1\" is not a list").arg(QLatin1String(field)));
    }
    return *list;
}

bool isChatId(const ordered_json& value) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return value.is_string() && pattern.match(fromStd(value.get_ref<const std::string&>())).hasMatch();
}

// A server chat record with the value types the directory reads.
void checkRecord(const ordered_json& record) {
    const auto has = [&](const char* key, auto test) {
        const ordered_json* value = optionalValue(record, key);
        return !value || test(*value);
    };
    const auto isString = [](const ordered_json& v) { return v.is_string(); };
    // The order of the tests matters: [] on a const object needs an existing key, so is_object and
    // contains come first. Only the id is required; the other fields are checked just when
    // present.
    const bool valid = record.is_object() && record.contains(keys::kId) && isChatId(record[keys::kId]) &&
                       has(keys::kType, isString) && has(keys::kMode, isString) && has(keys::kCreatorId, isString) &&
                       has(keys::kPeerId, isString) && has(keys::kTitle, isString) &&
                       has(keys::kViewerRole, isString) &&
                       has(keys::kViewerMuted, [](const ordered_json& v) { return v.is_boolean(); }) &&
                       has(keys::kViewerJoinedSequence, [](const ordered_json& v) { return isJsonInteger(v); });
    if (!valid) throw TypeError("Invalid chat record");
}

// A missing field becomes null, so for checkUnchanged absent and null are equal, while a "peer_id"
// that appears where there was none is a change.
ordered_json valueOf(const ordered_json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? ordered_json() : *it;
}

// A changed "mode", "creator_id", "peer_id" or "type" would reopen a chat
// under other terms, e.g. a sealed personal chat as a cloud community.
void checkUnchanged(const ordered_json& stored, const ordered_json& record) {
    // Fields outside this list, such as title, role, muted and joined sequence, may change freely.
    for (const char* key : {keys::kMode, keys::kCreatorId, keys::kPeerId, keys::kType}) {
        if (valueOf(stored, key) != valueOf(record, key)) throw StateError("Chat changed");
    }
}

QString stringOf(const ordered_json& record, const char* key) {
    const ordered_json* value = optionalValue(record, key);
    if (!value) return {};
    if (!value->is_string()) throw TypeError("Invalid chat record");
    return fromStd(value->get_ref<const std::string&>());
}

// In a group, holding a role at all is enough; in a channel it must be owner or admin. An empty
// role means no membership and so no writing. mergeChats asks this for communities only.
bool canWrite(const ordered_json& record) {
    const QString role = stringOf(record, keys::kViewerRole);
    if (role.isEmpty()) return false;
    return stringOf(record, keys::kType) == QLatin1String(keys::kTypeGroup) ||
           role == QLatin1String(keys::kRoleOwner) || role == QLatin1String(keys::kRoleAdmin);
}

qint64 integerOf(const ordered_json& record, const char* key) {
    const ordered_json* value = optionalValue(record, key);
    if (!value || !isJsonInteger(*value)) throw TypeError("Invalid chat deletion record");
    return value->get<qint64>();
}

}  // namespace

DirectorySync::DirectorySync(DirectoryController& directory, ApiTransport& transport, Change change)
    : m_directory(directory), m_transport(transport), m_change(std::move(change)) {}

DirectorySync::~DirectorySync() = default;

// Not a coroutine: a malformed reply throws at the call, before an edit is handed over. The
// comparison with stored records has to wait for the edit, which sees the module as it is then.
QCoro::Task<void> DirectorySync::mergeChats(ordered_json reply) {
    const ordered_json& list = listOf(reply, keys::kChats);
    for (const ordered_json& record : list) checkRecord(record);
    // A copy for the edit to own, because list refers into reply, which ends with this function.
    ordered_json records = list;
    const QString me = m_directory.client().userId();
    return m_change([records = std::move(records), me](ordered_json& module, QSet<QString>& discard) {
        ordered_json stored = directoryObjectField(module, keys::kChats);
        std::set<std::string> ids;
        for (const ordered_json& record : records) ids.insert(record[keys::kId].get<std::string>());
        // The reply counts as the full list of communities. A stored one that is missing from it
        // keeps its record but loses its role and is muted, so subscribed() turns false for it. A
        // personal chat missing from the reply stays untouched.
        for (auto& [id, record] : stored.items()) {
            if (DirectoryState::isCommunity(record) && !ids.count(id)) {
                record[keys::kViewerRole] = "";
                record[keys::kViewerMuted] = true;
            }
        }
        for (const ordered_json& record : records) {
            // A personal chat must name this user as creator or as peer. One record that fails
            // rejects the whole reply, since the module is assigned only at the end.
            if (!DirectoryState::isCommunity(record) && stringOf(record, keys::kCreatorId) != me &&
                stringOf(record, keys::kPeerId) != me) {
                throw StateError("Invalid chat membership");
            }
            const std::string id = record[keys::kId].get<std::string>();
            // "type" too: a personal chat must not turn into a community.
            if (const auto it = stored.find(id); it != stored.end()) checkUnchanged(*it, record);
            // The record is replaced as a whole, so fields that the server dropped disappear.
            // ordered_json keeps a known id in its place and appends a new one, which gives the
            // order of ChatRecords::ids().
            stored[id] = record;
        }
        // Runs after the merge so that it covers both the communities dropped above and those that
        // came with a lesser role, such as a channel where the user is neither owner nor admin.
        for (const auto& [id, record] : stored.items()) {
            if (DirectoryState::isCommunity(record) && !canWrite(record))
                discard.insert(ChatKey::forChat(fromStd(id)).text());
        }
        module[keys::kChats] = std::move(stored);
    });
}

QCoro::Task<void> DirectorySync::fetchChats() {
    // Turns null when the controller is destroyed during the request. Members may be used again
    // only after the test that follows the await.
    QPointer<DirectoryController> owner(&m_directory);
    ApiTransport& transport = m_transport;
    ordered_json reply =
        co_await transport.request(QStringLiteral("GET"), QLatin1String(keys::kChatsPath), std::nullopt);
    if (!owner) throw ClosedError();
    QCoro::Task<void> merging = mergeChats(std::move(reply));
    co_await merging;
}

// Like mergeChats no coroutine: a value that is no list throws at the call, while bad records
// throw inside the edit and leave the stored deletions as they were.
QCoro::Task<void> DirectorySync::applyDeletions(ordered_json list) {
    if (!list.is_array()) throw TypeError("Reply field \"deletions\" is not a list");
    return m_change([list = std::move(list)](ordered_json& module, QSet<QString>& discard) {
        ordered_json deletions = directoryObjectField(module, keys::kDeletions);
        QSet<QString> keysSeen;
        for (const ordered_json& record : list) {
            if (!record.is_object()) throw TypeError("Invalid chat deletion record");
            const QString chatId = stringOf(record, keys::kChatId);
            const ordered_json* peer = optionalValue(record, keys::kPeerId);
            if (chatId.isEmpty() && (!peer || !peer->is_string())) throw TypeError("Invalid chat deletion record");
            // Forms the key under which the conversation is stored: the chat key when the record
            // has a chat id, else the bare peer id.
            const QString key =
                chatId.isEmpty() ? fromStd(peer->get_ref<const std::string&>()) : ChatKey::forChat(chatId).text();
            const qint64 revision = integerOf(record, keys::kRevision);
            const qint64 through = integerOf(record, keys::kThrough);
            if (revision < 1 || through < 0) throw StateError("Invalid chat deletion");
            const ordered_json* stored = DirectoryState::member(deletions, key);
            // Incoming revisions start at 1, so 0 for "nothing stored" lets the first record of a
            // key through.
            const qint64 storedRevision = stored ? integerOf(*stored, keys::kRevision) : 0;
            const qint64 storedThrough = stored ? integerOf(*stored, keys::kThrough) : 0;
            // Skipping old revisions comes before the backwards test, so a late or repeated reply
            // is no error. With revision 3 through 40 stored, revision 2 through 30 is skipped,
            // revision 4 through 35 throws, and revision 4 through 40 is stored.
            if (storedRevision >= revision) continue;
            if (through < storedThrough) throw StateError("Deletion moved backwards");
            // Written into the copy at once, so a second record for the same key in this list is
            // measured against this one.
            deletions[toStd(key)] = {{keys::kRevision, revision}, {keys::kThrough, through}};
            discard.insert(key);
        }
        module[keys::kDeletions] = std::move(deletions);
    });
}

QCoro::Task<void> DirectorySync::loadDeletions() {
    QPointer<DirectoryController> owner(&m_directory);
    ApiTransport& transport = m_transport;
    ordered_json reply =
        co_await transport.request(QStringLiteral("GET"), QLatin1String(keys::kDeletionsPath), std::nullopt);
    if (!owner) throw ClosedError();
    ordered_json list = listOf(reply, keys::kDeletions);
    QCoro::Task<void> applying = applyDeletions(std::move(list));
    co_await applying;
}

QCoro::Task<void> DirectorySync::fetchDeletions() {
    return m_deletionsFetch.run([this] { return loadDeletions(); });
}

// Builds the complete new map before the edit, which then replaces the old one: a contact missing
// from the reply disappears, and of two records for one peer the last wins.
QCoro::Task<void> DirectorySync::replaceContacts(ordered_json reply) {
    ordered_json names = ordered_json::object();
    for (const ordered_json& contact : listOf(reply, keys::kContacts)) {
        const ordered_json* peer = contact.is_object() ? optionalValue(contact, keys::kPeerId) : nullptr;
        const ordered_json* deleted = contact.is_object() ? optionalValue(contact, keys::kPeerDeleted) : nullptr;
        if (!peer || !peer->is_string() || (deleted && !deleted->is_boolean())) {
            throw TypeError("Invalid contact record");
        }
        // A deleted peer needs no name, hence the continue before the name check. The text is
        // stored in the language in use now and changes only with a later fetch.
        if (deleted && deleted->get<bool>()) {
            names[peer->get<std::string>()] = toStd(l10n::tr(u"safety_deleted_user"));
            continue;
        }
        const ordered_json* name = optionalValue(contact, keys::kName);
        if (!name || !name->is_string()) throw TypeError("Invalid contact record");
        names[peer->get<std::string>()] = *name;
    }
    return m_change([names = std::move(names)](ordered_json& module, QSet<QString>&) {
        // The other edits get this check from directoryObjectField; this one does not read the old
        // names and so has to make it itself.
        if (!module.is_object()) throw TypeError("Directory module is not an object");
        module[keys::kContacts] = names;
    });
}

QCoro::Task<void> DirectorySync::loadContacts() {
    QPointer<DirectoryController> owner(&m_directory);
    ApiTransport& transport = m_transport;
    ordered_json reply =
        co_await transport.request(QStringLiteral("GET"), QLatin1String(keys::kContactsPath), std::nullopt);
    if (!owner) throw ClosedError();
    QCoro::Task<void> replacing = replaceContacts(std::move(reply));
    co_await replacing;
}

QCoro::Task<void> DirectorySync::fetchContacts() {
    return m_contactsFetch.run([this] { return loadContacts(); });
}

QCoro::Task<void> DirectorySync::changeContact(QString path, ordered_json body) {
    QPointer<DirectoryController> owner(&m_directory);
    ApiTransport& transport = m_transport;
    // The reply is not used; the names come from the fetch at the end.
    ordered_json ignored = co_await transport.request(QStringLiteral("POST"), path, std::move(body));
    if (!owner) throw ClosedError();
    // A fetch that was already running may predate the change on the server.
    if (m_contactsFetch.isRunning()) {
        QCoro::Task<void> running = m_contactsFetch.awaitRunning();
        // Waiting for the older fetch first makes the fetch below a new request, sent after the
        // change. The await is a second point where the controller can go away, hence the repeated
        // test.
        co_await std::move(running);
        if (!owner) throw ClosedError();
    }
    QCoro::Task<void> fetching = fetchContacts();
    co_await fetching;
}

QCoro::Task<void> DirectorySync::saveContact(QString peerId, QString name) {
    ordered_json body = {{keys::kPeerId, toStd(peerId)}, {keys::kName, toStd(name)}};
    return changeContact(QLatin1String(keys::kContactsPath), std::move(body));
}

QCoro::Task<void> DirectorySync::deleteContact(QString peerId) {
    ordered_json body = {{keys::kPeerId, toStd(peerId)}};
    return changeContact(QLatin1String(keys::kDeleteContactPath), std::move(body));
}

QCoro::Task<QString> DirectorySync::createChat(QString chatId, QString peerId, QString mode, QString title) {
    QPointer<DirectoryController> owner(&m_directory);
    ApiTransport& transport = m_transport;
    ordered_json body = {{keys::kId, toStd(chatId)},
                         {keys::kPeerId, toStd(peerId)},
                         {keys::kMode, toStd(mode)},
                         {keys::kTitle, toStd(title)}};
    // The reply is not used: the record arrives through fetchChats and so passes the checks of
    // mergeChats. The key can be formed regardless, as the caller chose the id.
    ordered_json ignored =
        co_await transport.request(QStringLiteral("POST"), QLatin1String(keys::kChatsPath), std::move(body));
    if (!owner) throw ClosedError();
    QCoro::Task<void> fetching = fetchChats();
    co_await fetching;
    QString key = ChatKey::forChat(chatId).text();
    co_return key;
}

QCoro::Task<void> DirectorySync::deleteChat(QString key) {
    QPointer<DirectoryController> owner(&m_directory);
    ApiTransport& transport = m_transport;
    const ChatEntry chat = m_directory.entry(key);
    ordered_json body = {{keys::kPeerId, toStd(chat.peer)}};
    // A conversation without chat id is named to the server by its peer alone.
    if (!chat.chatId.isEmpty()) body[keys::kChatId] = toStd(chat.chatId);
    ordered_json reply =
        co_await transport.request(QStringLiteral("POST"), QLatin1String(keys::kDeleteChatPath), std::move(body));
    if (!owner) throw ClosedError();
    // The reply is a single deletion record; wrapped in a list, it goes through the same revision
    // and range checks as fetched ones.
    ordered_json list = ordered_json::array();
    list.push_back(std::move(reply));
    QCoro::Task<void> applying = applyDeletions(std::move(list));
    co_await applying;
}

// Checks before it returns a task, so a refused record throws at the call. rememberCommunity
// catches that and returns a failed task; runCommunityAction needs no catch, as a coroutine
// carries the exception in its own task.
QCoro::Task<void> DirectorySync::storeCommunity(ordered_json record, std::optional<QString> requestedId) {
    if (!DirectoryState::isCommunity(record)) throw StateError("Invalid community");
    checkRecord(record);
    // The reply to an action on one community must carry that community's id, or another one's
    // record would be overwritten. Without a requested id this test is skipped.
    if (requestedId && fromStd(record[keys::kId].get<std::string>()) != *requestedId) {
        throw StateError("Invalid community");
    }
    return m_change([record = std::move(record)](ordered_json& module, QSet<QString>&) {
        ordered_json stored = directoryObjectField(module, keys::kChats);
        const std::string id = record[keys::kId].get<std::string>();
        // A personal chat must never become a community on the server's word.
        if (const auto it = stored.find(id); it != stored.end()) checkUnchanged(*it, record);
        // Touches this one record and discards nothing, unlike mergeChats, which goes over all
        // communities.
        stored[id] = record;
        module[keys::kChats] = std::move(stored);
    });
}

QCoro::Task<void> DirectorySync::rememberCommunity(ordered_json record) {
    // A refused record fails the task like any other failure.
    try {
        return storeCommunity(std::move(record), std::nullopt);
    } catch (...) {
        return failedTask(std::current_exception());
    }
}

QCoro::Task<void> DirectorySync::rememberCommunity(ordered_json record, QString requestedId) {
    try {
        return storeCommunity(std::move(record), std::move(requestedId));
    } catch (...) {
        return failedTask(std::current_exception());
    }
}

QCoro::Task<void> DirectorySync::communityAction(QString action, ordered_json body) {
    bool known = false;
    // The action becomes the end of the request path, so only the listed names get through; for
    // another one the task fails and no request is sent.
    for (const char* name : keys::kCommunityActions) known = known || action == QLatin1String(name);
    if (!known) return failedTask(ArgumentError("Unknown community action"));
    return runCommunityAction(std::move(action), std::move(body));
}

QCoro::Task<void> DirectorySync::runCommunityAction(QString action, ordered_json body) {
    QPointer<DirectoryController> owner(&m_directory);
    ApiTransport& transport = m_transport;
    std::optional<QString> requestedId;
    // The id has to be taken out before body is moved into the request. A body without a text id
    // leaves nullopt, and the reply may then carry a new id.
    if (const ordered_json* id = body.is_object() ? optionalValue(body, keys::kId) : nullptr; id && id->is_string()) {
        requestedId = fromStd(id->get_ref<const std::string&>());
    }
    ordered_json reply = co_await transport.request(QStringLiteral("POST"),
                                                    QLatin1String(keys::kCommunitiesPath) + action, std::move(body));
    if (!owner) throw ClosedError();
    QCoro::Task<void> storing = storeCommunity(std::move(reply), requestedId);
    co_await storing;
    // Storing was another wait during which the controller may have gone, and fetchChats uses
    // members again.
    if (!owner) throw ClosedError();
    // The action's reply covers one community; the full fetch brings the others up to date and
    // discards the keys where writing is no longer allowed.
    QCoro::Task<void> fetching = fetchChats();
    co_await fetching;
}

}  // namespace tarvo
