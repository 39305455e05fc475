#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/async/guarded_chain.h"
#include "tarvo_messenger/directory/chat_entry.h"
#include "tarvo_messenger/directory/directory_edit.h"
#include "tarvo_messenger/directory/directory_state.h"

namespace tarvo {

class AccountDocument;
class ApiTransport;
class ChatListBuilder;
class DirectoryReadMarks;
class DirectorySync;
class ReliableClient;
class StoredMessage;

// The chat directory of one signed-in account: chats, communities, contacts,
// per-chat flags and the ordered chat list. Its only lasting state is module
// "directory-v1" of the account document, written only through its change
// queue. Every query reads the client's last commit; the caches follow the
// client's revision, so a query costs nothing while the document is unchanged.
// Queries throw TypeError when a stored value they read has the wrong JSON type.
// Read marks and server synchronisation are DirectoryReadMarks and
// DirectorySync, which it owns and whose edits it runs in its change queue.
// Coroutines fail with ClosedError when the directory is gone before they finish.
class DirectoryController : public QObject {
    Q_OBJECT

public:
    DirectoryController(ReliableClient& client, ApiTransport& transport, QObject* parent = nullptr);
    ~DirectoryController() override;

    ReliableClient& client() const { return m_client; }
    ApiTransport& transport() const { return m_transport; }

    // 32 lower-case hex characters from 16 secure random bytes.
    static QString newId();
    // A fresh deep copy of the module; an empty object when there is none.
    nlohmann::ordered_json state() const;

    // Contact names by peer id; the very same object while the names stay equal.
    ContactMap contacts();
    std::shared_ptr<const ChatRecords> records();
    // The contact's name, or the peer id itself.
    QString name(const QString& peerId);
    // "type" is "group" or "channel".
    static bool isCommunity(const nlohmann::ordered_json& record);

    // The entry of a conversation key with zero counts. Throws
    // StateError("Unknown chat") for an "@" key without record.
    ChatEntry entry(const QString& key);
    // Direct chats always; a community only while the viewer has a role.
    bool subscribed(const QString& key);
    // The message's sequence is above its conversation's deletion mark, read
    // from deletions when given, else from the module.
    bool visible(const nlohmann::ordered_json& message);
    bool visible(const StoredMessage& message);
    bool visible(const nlohmann::ordered_json& message, const nlohmann::ordered_json& deletions);
    bool visible(const StoredMessage& message, const nlohmann::ordered_json& deletions);
    // The conversation's deletion mark, -1 when it has none.
    qint64 deletedThrough(const QString& key);
    // Addressed to me, or a community message after the viewer joined.
    bool incoming(const nlohmann::ordered_json& message);
    bool incoming(const StoredMessage& message);

    // The conversation's stored messages in stored order, kept as commits
    // merge messages; nullptr when the stored list does not ascend by
    // "sequence" (then only a walk over it gives that order). Valid until the
    // next call. Throws TypeError for a stored message without an integer
    // "sequence".
    const std::vector<const StoredMessage*>* storedMessages(const QString& key);

    // The ordered chat list; rebuilt at most once per client revision.
    ChatList chats();
    // The entries of chats() by key, in list order.
    std::shared_ptr<const ChatIndex> chatByKey();
    // Keys of chats() whose contact name, title, peer or key contains the
    // trimmed, lower-cased query; every key for a blank query.
    QStringList chatIds(const QString& query);
    // Contact ids sorted by name, then id, whose name or id contains the
    // trimmed, lower-cased query; all of them for a blank query.
    QStringList contactIds(const QString& query);

    bool pinned(const QString& key);
    bool archived(const QString& key);
    // flag is "pinned" or "archived", else the task fails with
    // ArgumentError("Unknown chat flag") and nothing is queued.
    QCoro::Task<void> setChatFlag(QString key, QString flag, bool value);
    // True unless switched off for the chat.
    bool autoImages(const QString& key);
    QCoro::Task<void> setAutoImages(QString key, bool value);

    // Read marks. markRead passes every visible incoming message of the key,
    // up to upTo when given; a sealed one not yet opened here stays marked
    // unread. Fails with StateError("Unknown chat") for an "@" key without
    // record that has such a message.
    QCoro::Task<void> markRead(QString key, std::optional<qint64> upTo = std::nullopt);
    // Records an opened sealed message and clears its unread mark; true when
    // a mark was cleared. Own and non-incoming messages change nothing.
    QCoro::Task<bool> markReadable(nlohmann::ordered_json message);
    // Records an opened sealed message at once; its mark clears when it is
    // next passed.
    void rememberReadable(const nlohmann::ordered_json& message);
    // The read mark, or just before the first visible message still marked unread.
    qint64 readThrough(const QString& key);
    // The new messages of other subscribed, unmuted chats since the last
    // observation, ascending; marks the chat on screen read up to
    // readPosition. The first observation only records the cursor.
    QCoro::Task<std::vector<nlohmann::ordered_json>> observe(std::optional<QString> screenKey, qint64 readPosition);

    // Server synchronisation. Requests run outside the change queue, their
    // merges inside it; a failure stores nothing of its reply.
    // Fails with StateError "Invalid chat membership" or "Chat changed";
    // communities the reply no longer lists lose the viewer's role.
    QCoro::Task<void> fetchChats();
    // Shared by every caller while it runs.
    QCoro::Task<void> fetchDeletions();
    QCoro::Task<void> fetchContacts();
    // Change the contact on the server, then fetch the contacts again.
    QCoro::Task<void> saveContact(QString peerId, QString name);
    QCoro::Task<void> deleteContact(QString peerId);
    // chatId from newId, kept across retries; completes with "@" + chatId.
    QCoro::Task<QString> createChat(QString chatId, QString peerId, QString mode, QString title);
    QCoro::Task<void> deleteChat(QString key);
    // action is "join", "leave", "delete", "mute" or "role", else
    // ArgumentError("Unknown community action").
    QCoro::Task<void> communityAction(QString action, nlohmann::ordered_json body);
    // Stores a community record; StateError "Invalid community" for another
    // record, "Chat changed" when it would change a stored chat's kind.
    QCoro::Task<void> rememberCommunity(nlohmann::ordered_json record);
    // The same for the answer to a request about requestedId: a record of
    // another id is refused with StateError("Invalid community").
    QCoro::Task<void> rememberCommunity(nlohmann::ordered_json record, QString requestedId);

protected:
    template <typename T>
    using Edit = DirectoryEdit<T>;

    // One step of the serial change queue, the only writer of the module: it
    // edits a fresh copy and saves it unless its text is unchanged and
    // nothing is to be discarded. A failure of the edit or the save stores
    // nothing, reaches only this caller and does not hold up later steps.
    template <typename T>
    QCoro::Task<T> change(Edit<T> edit);

private:
    // The reads above, for a parsed or a stored record.
    template <typename Message>
    bool visibleMessage(const Message& message, const nlohmann::ordered_json* deletions);
    template <typename Message>
    bool incomingMessage(const Message& message);
    template <typename T>
    QCoro::Task<T> changeStep(Edit<T> edit);
    QCoro::Task<void> save(nlohmann::ordered_json module, std::string before, QSet<QString> discardOutboxChats);

    std::shared_ptr<const AccountDocument> snapshot();
    const DirectoryState& readState();
    void dropContactQueries();

    ReliableClient& m_client;
    ApiTransport& m_transport;
    GuardedChain m_changes{this};

    qint64 m_snapshotRevision = -1;
    std::shared_ptr<const AccountDocument> m_snapshot;
    qint64 m_moduleRevision = -1;
    std::shared_ptr<const DirectoryState> m_state;
    ContactMap m_contacts;
    std::optional<QStringList> m_sortedContactIds;
    std::optional<QString> m_lastContactQuery;
    QStringList m_contactQueryResult;

    ChatList m_keyMapList;
    ContactMap m_keyMapContacts;
    std::shared_ptr<const ChatIndex> m_keyMap;
    std::optional<QString> m_lastChatQuery;
    QStringList m_chatQueryResult;

    qint64 m_chatsRevision = -1;
    ChatList m_chats;
    std::unique_ptr<ChatListBuilder> m_builder;

    std::unique_ptr<DirectoryReadMarks> m_readMarks;
    std::unique_ptr<DirectorySync> m_sync;
};

}  // namespace tarvo
