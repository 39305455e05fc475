#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QSet>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <vector>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/async/guarded_chain.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "message_pipeline/pipeline/message_types.h"

namespace tarvo {

class AccountStorage;
class ApiRequester;
class StoredMessage;

// The conversation a message record or outbox entry belongs to: "@" + chat id
// when "chat_id" is a non-empty text; otherwise the other user's id.
QString conversationKey(const nlohmann::ordered_json& record, const QString& ownUserId);
QString conversationKey(const StoredMessage& record, const QString& ownUserId);

// Owns one account's document: every change copies the current document,
// writes the copy whole and only then makes it current. All changing
// operations run one at a time in the client's serial chain; reads never wait
// and see the last committed document. Coroutines fail with ClosedError when
// the client is gone before they finish.
class ReliableClient : public QObject {
    Q_OBJECT

public:
    ReliableClient(AccountStorage& storage, ApiRequester& api, QString userId, QObject* parent = nullptr);
    ~ReliableClient() override;

    const QString& userId() const { return m_userId; }
    // 0 when made; grows by one on load and on every commit. Readers key their caches to it.
    qint64 revision() const { return m_revision; }
    bool isLoaded() const { return m_loaded; }

    // The last committed document, shared and read-only.
    const AccountDocument& document() const { return m_state; }
    // A deep copy of the whole document.
    nlohmann::ordered_json snapshot() const;
    // A deep copy of a module's state; an empty object when there is none.
    nlohmann::ordered_json moduleSnapshot(const QString& name) const;

    // Reads and checks the stored document (in the chain). Throws
    // StateError("Invalid local state; refusing to overwrite") for a document
    // of another user or version, or with a bad cursor, outbox or messages.
    QCoro::Task<void> load();

    // Replaces a module's state and drops the outbox entries (and upload
    // records) of the conversations in discardOutboxChats (in the chain).
    // Writes nothing when nothing would change.
    QCoro::Task<void> saveModuleState(QString name, nlohmann::ordered_json state,
                                      QSet<QString> discardOutboxChats = {});

    // Seals the draft through pipeline and appends it to the outbox (in the
    // chain); returns the new client message id. chatId may be empty.
    // Throws ArgumentError ("Invalid recipient", "Invalid chat") or the
    // pipeline's failure; nothing is stored then.
    QCoro::Task<QString> enqueue(QString recipientId, MessageDraft draft, MessagePipeline pipeline, QString chatId);
    // The same for a message that refers to an attachment: attachmentUpload is
    // its upload record (null for none), stored until the message is sent.
    // Also throws ArgumentError ("Invalid prepared attachment", "Missing attachment ID").
    QCoro::Task<QString> enqueue(QString recipientId, MessageDraft draft, MessagePipeline pipeline, QString chatId,
                                 QString attachmentId, nlohmann::ordered_json attachmentUpload);

    // For a transform's callback while enqueue seals (inside the chain): the
    // module's new state is committed with the outbox entry, in the same
    // write, or not at all. Throws StateError("Not sealing") at other times.
    void stageModuleState(QString name, nlohmann::ordered_json state);

    // The account's storage, for the account's files beside its document.
    AccountStorage& storage() const { return m_storage; }

    // Sends the outbox in order (in the chain), each entry's upload first;
    // an entry leaves only once its acknowledgement echoes it. Stops at the
    // first failure, which it passes on; that entry is sent again next time.
    QCoro::Task<void> flush();

    // Pulls and commits pages of new messages after the cursor (in the chain)
    // until the server has no more, at most 20 pages. A page that does not
    // fit is refused whole with a StateError or TypeError.
    QCoro::Task<void> synchronize();

    // Stores older records of one conversation (in the chain); the cursor
    // stays. Throws StateError("Invalid history page") and stores nothing
    // when any record belongs elsewhere.
    QCoro::Task<void> importHistory(QString conversation, std::vector<nlohmann::ordered_json> records);

    // True for a group or channel message addressed to its community.
    static bool isCommunityMessage(const nlohmann::ordered_json& record);

Q_SIGNALS:
    // The document was loaded or a change committed; revision is the new revision().
    void revisionChanged(qint64 revision);

private:
    template <typename T, typename Operation>
    QCoro::Task<T> serial(Operation operation);
    void ready() const;
    QCoro::Task<void> commit(AccountDocument next);
    // commit() in two steps, for work that may overlap the write's last
    // flush: place writes next without waiting for it to be durable, and
    // acknowledge makes it current once it is. Nothing may be written between.
    QCoro::Task<void> place(AccountDocument next);
    QCoro::Task<void> acknowledge(AccountDocument placed);
    void makeCurrent(AccountDocument next);

    QCoro::Task<void> loadNow();
    QCoro::Task<void> saveModuleStateNow(QString name, nlohmann::ordered_json state, QSet<QString> discard);
    QCoro::Task<QString> enqueueNow(QString recipientId, MessageDraft draft, MessagePipeline pipeline, QString chatId,
                                    QString attachmentId, nlohmann::ordered_json attachmentUpload);
    QCoro::Task<void> flushNow();
    QCoro::Task<void> synchronizeNow();
    QCoro::Task<void> importHistoryNow(QString conversation, std::vector<nlohmann::ordered_json> records);

    QString m_userId;
    ApiRequester& m_api;
    AccountStorage& m_storage;
    AccountDocument m_state;
    GuardedChain m_serial{this};
    bool m_loaded = false;
    qint64 m_revision = 0;
    bool m_sealing = false;  // enqueue is running its pipeline
    std::vector<std::pair<QString, nlohmann::ordered_json>> m_staged;
};

}  // namespace tarvo
