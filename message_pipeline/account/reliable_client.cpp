/*
 * Holds the account document in m_state and changes it by copy: an operation takes a copy, edits
 * it, waits for the storage and only then makes it current and emits revisionChanged, so a failed
 * write leaves m_state as it was. The public operations are queued through serial and do their
 * work in the methods ending in Now. load must succeed first, or the others throw. enqueue seals a
 * draft into the outbox, flush sends the outbox and files the acknowledged records, and
 * synchronize and importHistory merge records from elsewhere. Code that touches the client after
 * an await first makes sure that it still lives.
 */
#include "message_pipeline/account/reliable_client.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>
#include <optional>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/outbox_entry.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/api_query.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/identifiers.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = account_keys;

namespace {

constexpr char kNotLoaded[] = "Client not loaded";
constexpr char kInvalidLocalState[] = "Invalid local state; refusing to overwrite";
// With 100 messages asked for per page, one synchronize requests at most 2,000; the next call goes
// on from the stored cursor.
constexpr int kMaxSyncPages = 20;
constexpr char kSyncPageSize[] = "100";

// GET /api/v1/messages?after=<cursor>&limit=100&chats=1&communities=1[&metadata=1]
QString syncPath(qint64 cursor, bool metadataOnly) {
    const QString on = QLatin1String(keys::kQueryOn);
    std::vector<QueryItem> query{{QLatin1String(keys::kAfter), QString::number(cursor)},
                                 {QLatin1String(keys::kLimit), QLatin1String(kSyncPageSize)},
                                 {QLatin1String(keys::kWithChats), on},
                                 {QLatin1String(keys::kWithCommunities), on}};
    if (metadataOnly) query.emplace_back(QLatin1String(keys::kMetadataOnlyQuery), on);
    return apiPathWithQuery(QLatin1String(keys::kMessagesPath), query);
}

// A synchronisation page {"next_cursor", "messages", "has_more"}; a missing
// key or a wrong type is a TypeError.
struct SyncPage {
    qint64 nextCursor = 0;
    std::vector<ordered_json> messages;
    bool hasMore = false;

    // Takes the answer by value so that the records can be moved out of it. The keys are all
    // checked before the first record is moved.
    static SyncPage fromJson(ordered_json answer) {
        SyncPage page;
        try {
            page.nextCursor = requireInt(answer, keys::kNextCursor);
            page.hasMore = requireBool(answer, keys::kHasMore);
            requireArray(answer, keys::kMessages);
        } catch (const FormatError& e) {
            throw TypeError(e.message());
        }
        for (auto& record : answer.at(keys::kMessages)) page.messages.push_back(std::move(record));
        return page;
    }
};

}  // namespace

QString conversationKey(const ordered_json& record, const QString& ownUserId) {
    return message_record::conversationKey(record, ownUserId).text();
}

QString conversationKey(const StoredMessage& record, const QString& ownUserId) {
    return message_record::conversationKey(record, ownUserId).text();
}

ReliableClient::ReliableClient(AccountStorage& storage, ApiRequester& api, QString userId, QObject* parent)
    : QObject(parent), m_userId(std::move(userId)), m_api(api), m_storage(storage) {}

ReliableClient::~ReliableClient() = default;

bool ReliableClient::isCommunityMessage(const ordered_json& record) {
    return message_record::isCommunity(record);
}

ordered_json ReliableClient::snapshot() const {
    return m_state.toJson();
}

// An unknown module gives an empty object, not null, so callers can look up keys at once.
ordered_json ReliableClient::moduleSnapshot(const QString& name) const {
    const ordered_json* state = m_state.module(name);
    return state ? *state : ordered_json::object();
}

// The Now methods copy m_state, await, and then replace it, so they have to run one after another.
// Two at once would start from the same document, and the later commit would drop the change of
// the earlier one.
template <typename T, typename Operation>
QCoro::Task<T> ReliableClient::serial(Operation operation) {
    // The chain runs the operation only while this client lives.
    return m_serial.run<T>([this, operation = std::move(operation)]() mutable { return operation(*this); });
}

// Asked when the queued operation starts, not when it is queued, so one that waits behind load()
// sees the result of the load.
void ReliableClient::ready() const {
    if (!m_loaded) throw StateError(kNotLoaded);
}

// The document stays in this coroutine while the storage writes it and is moved only afterwards.
// If the write throws, makeCurrent is not reached, and neither the state nor the revision changes.
QCoro::Task<void> ReliableClient::commit(AccountDocument next) {
    QPointer<ReliableClient> self(this);
    // Only the parts this change made lack their text; the storage then
    // writes the cached texts out without joining them into one copy.
    next.cacheText();
    QCoro::Task<void> writing = m_storage.writeDocument(next);
    co_await std::move(writing);
    if (!self) throw ClosedError();
    makeCurrent(std::move(next));
}

// The first half of a split commit: the document reaches the storage but m_state stays behind
// until acknowledge. No member is touched after the await, so the check that the client lives is
// left to the caller.
QCoro::Task<void> ReliableClient::place(AccountDocument next) {
    next.cacheText();
    QCoro::Task<void> placing = m_storage.placeDocument(std::move(next));
    co_await std::move(placing);
}

// The second half, for a document that place has already handed over. If settling fails, m_state
// remains at the document before it.
QCoro::Task<void> ReliableClient::acknowledge(AccountDocument placed) {
    QPointer<ReliableClient> self(this);
    QCoro::Task<void> settling = m_storage.settled();
    co_await std::move(settling);
    if (!self) throw ClosedError();
    makeCurrent(std::move(placed));
}

// The signal comes last, so a slot that calls snapshot() from it already reads the new state and
// revision.
void ReliableClient::makeCurrent(AccountDocument next) {
    m_state = std::move(next);
    ++m_revision;
    Q_EMIT revisionChanged(m_revision);
}

QCoro::Task<void> ReliableClient::load() {
    return serial<void>([](ReliableClient& client) { return client.loadNow(); });
}

QCoro::Task<void> ReliableClient::loadNow() {
    QPointer<ReliableClient> self(this);
    // The storage checks and splits the text off the UI thread and makes
    // every text a commit needs; the records stay unparsed until read.
    std::optional<AccountDocument> stored = co_await m_storage.readDocument();
    if (!self) throw ClosedError();
    if (!stored) {
        // A first start writes nothing; the document reaches the storage with the first commit.
        m_state.setUserId(m_userId);
    } else {
        // Refused before m_state or m_loaded is touched. After a failed first load ready() keeps
        // throwing, so no later operation can commit over the stored document.
        if (!stored->isAcceptable(m_userId)) throw StateError(kInvalidLocalState);
        m_state = std::move(*stored);
    }
    m_loaded = true;
    ++m_revision;
    Q_EMIT revisionChanged(m_revision);
}

QCoro::Task<void> ReliableClient::saveModuleState(QString name, ordered_json state, QSet<QString> discardOutboxChats) {
    // The chain runs the step once: the state moves on, not copied again.
    return serial<void>([name, state = std::move(state), discardOutboxChats](ReliableClient& client) mutable {
        return client.saveModuleStateNow(name, std::move(state), discardOutboxChats);
    });
}

// Saves the module's state and drops the outbox entries of the given conversations in one commit,
// so neither is stored without the other. The set holds keys in the form conversationKey returns.
QCoro::Task<void> ReliableClient::saveModuleStateNow(QString name, ordered_json state, QSet<QString> discard) {
    ready();
    if (!state.is_object()) throw ArgumentError("Module state must be an object");
    const auto discarded = [&](const ordered_json& entry) {
        return discard.contains(conversationKey(entry, m_userId));
    };

    AccountDocument next = m_state;
    next.removeOutboxEntries(discarded);
    // An upload is kept only while a remaining outbox entry names it. With entries for attachments
    // A and B, discarding B's conversation leaves A in carried, and B's upload is removed below.
    QSet<QString> carried;
    for (qsizetype i = 0; i < next.outboxSize(); ++i) {
        const QString attachmentId = message_record::text(next.outboxEntry(i), keys::kAttachmentId);
        if (!attachmentId.isEmpty()) carried.insert(attachmentId);
    }
    // Entries were only removed from the copy, so comparing the counts is enough to see a change.
    const bool dropsEntries = next.outboxSize() != m_state.outboxSize();
    const QStringList uploads = next.uploadIds();
    const bool dropsUploads =
        std::any_of(uploads.cbegin(), uploads.cend(), [&](const QString& id) { return !carried.contains(id); });
    std::string text = dumpJson(state);
    // Saving the same state again costs no write and raises no revision. Leftover uploads still
    // force a commit, even when the module's text is unchanged.
    if (!dropsEntries && !dropsUploads && m_state.moduleText(name) == text) co_return;

    next.setModule(name, std::move(state), std::move(text));
    next.removeUploads([&](const QString& id) { return !carried.contains(id); });
    co_await commit(std::move(next));
}

QCoro::Task<QString> ReliableClient::enqueue(QString recipientId, MessageDraft draft, MessagePipeline pipeline,
                                             QString chatId) {
    // The default JSON value is null, which enqueueNow reads as "no upload"; an empty object would
    // count as one.
    return enqueue(std::move(recipientId), std::move(draft), std::move(pipeline), std::move(chatId), QString(),
                   ordered_json());
}

QCoro::Task<QString> ReliableClient::enqueue(QString recipientId, MessageDraft draft, MessagePipeline pipeline,
                                             QString chatId, QString attachmentId, ordered_json attachmentUpload) {
    return serial<QString>([=](ReliableClient& client) {
        return client.enqueueNow(recipientId, draft, pipeline, chatId, attachmentId, attachmentUpload);
    });
}

// Checks the arguments, seals the draft through the pipeline, then stores the entry, its upload
// and the staged module states in one commit. Arguments are refused before the pipeline runs.
QCoro::Task<QString> ReliableClient::enqueueNow(QString recipientId, MessageDraft draft, MessagePipeline pipeline,
                                                QString chatId, QString attachmentId, ordered_json attachmentUpload) {
    ready();
    if (!isValidIdentifier(recipientId)) throw ArgumentError("Invalid recipient");
    if (!chatId.isEmpty() && !isValidHexId(chatId)) throw ArgumentError("Invalid chat");
    const bool hasUpload = !attachmentUpload.is_null();
    // An attachment id and its upload come together or not at all, and the upload must name the
    // same attachment and the same chat as this message.
    if (!attachmentId.isEmpty()) {
        const bool prepared = isValidHexId(attachmentId) && hasUpload && attachmentUpload.is_object() &&
                              message_record::text(attachmentUpload, keys::kId) == attachmentId &&
                              message_record::text(attachmentUpload, keys::kChatId) == chatId;
        if (!prepared) throw ArgumentError("Invalid prepared attachment");
    } else if (hasUpload) {
        throw ArgumentError("Missing attachment ID");
    }

    // The id, 32 hex digits, is stored with the entry, so sending the entry again after a failure
    // repeats the same id.
    const QString clientMessageId = toHex(crypto::randomBytes(16));
    QPointer<ReliableClient> self(this);
    // Named, not a braced temporary: GCC 12 destroys those twice inside co_await.
    const MessageContext parties{chatId, m_userId, recipientId, clientMessageId};
    MessageContext context = parties;
    // stageModuleState is accepted only from here until the pipeline finishes or fails. What it
    // collects belongs to this one message, so leftovers are cleared first.
    m_staged.clear();
    m_sealing = true;
    QCoro::Task<MessageEnvelope> preparing = pipeline.prepare(std::move(draft), std::move(context));
    std::optional<MessageEnvelope> prepared;
    try {
        prepared.emplace(co_await std::move(preparing));
    } catch (...) {
        // The client may have gone while the pipeline ran, so its members are reset only if it
        // still lives; the error goes on to the caller either way.
        if (self) {
            m_sealing = false;
            m_staged.clear();
        }
        throw;
    }
    if (!self) throw ClosedError();
    m_sealing = false;
    const MessageEnvelope envelope = std::move(*prepared);

    AccountDocument next = m_state;
    // States staged during sealing are stored with the envelope they belong to. In separate
    // commits, a failure between them could leave one without the other.
    for (auto& [name, state] : m_staged) next.setModule(name, std::move(state));
    m_staged.clear();
    next.appendOutboxEntry(makeOutboxEntry(parties, attachmentId, envelope));
    if (hasUpload) next.setUpload(attachmentId, std::move(attachmentUpload));
    co_await commit(std::move(next));
    co_return clientMessageId;
}

// Does not go through serial, because it is meant to be called while enqueueNow holds its turn and
// awaits the pipeline. It only collects; m_state and the storage stay untouched until enqueueNow
// commits.
void ReliableClient::stageModuleState(QString name, ordered_json state) {
    if (!m_sealing) throw StateError("Not sealing");
    if (!state.is_object()) throw ArgumentError("Module state must be an object");
    m_staged.emplace_back(std::move(name), std::move(state));
}

QCoro::Task<void> ReliableClient::flush() {
    return serial<void>([](ReliableClient& client) { return client.flushNow(); });
}

// Sends from the head of the outbox, one commit per entry. An error ends the flush with that entry
// still at the head, so the next flush starts with it again and later entries cannot overtake it.
QCoro::Task<void> ReliableClient::flushNow() {
    ready();
    QPointer<ReliableClient> self(this);
    while (m_state.outboxSize() > 0) {
        const ordered_json entry = m_state.outboxEntry(0);
        const QString attachmentId = message_record::text(entry, keys::kAttachmentId);
        if (!attachmentId.isEmpty()) {
            // The attachment goes up before the message that names it. Its upload is removed only
            // with the entry, so if sending the message fails, the next flush uploads it again.
            if (const ordered_json* upload = m_state.upload(attachmentId)) {
                co_await m_api.uploadAttachment(*upload);
                if (!self) throw ClosedError();
            }
        }
        const ordered_json answer =
            co_await m_api.request(QStringLiteral("POST"), QLatin1String(keys::kMessagesPath), entry);
        if (!self) throw ClosedError();
        ordered_json record = acknowledgedRecord(answer, entry, m_userId);

        // Removing the entry and adding its record share one commit, so the stored document has
        // the message either in the outbox or among the messages, not in both or neither.
        AccountDocument next = m_state;
        next.removeFirstOutboxEntry();
        if (!attachmentId.isEmpty()) next.removeUploads([&](const QString& id) { return id == attachmentId; });
        next.mergeMessages({std::move(record)});
        co_await commit(std::move(next));
        if (!self) throw ClosedError();
    }
}

QCoro::Task<void> ReliableClient::synchronize() {
    return serial<void>([](ReliableClient& client) { return client.synchronizeNow(); });
}

QCoro::Task<void> ReliableClient::synchronizeNow() {
    ready();
    QPointer<ReliableClient> self(this);
    // The page before, in place on the disk while the folder's flush that
    // makes it durable runs beside the next page's fetch. It becomes current
    // (and is acknowledged) only once durable, and before anything else
    // happens: also when that fetch fails.
    std::optional<AccountDocument> placed;
    for (int pages = 0; pages < kMaxSyncPages; ++pages) {
        // While a page is only placed, m_state is one page behind. With m_state at cursor 100 and
        // the placed page at 200, the fetch must ask for what follows 200.
        const qint64 cursor = (placed ? *placed : m_state).cursor();
        // Unawaited only when the client is gone, which ends the operation anyway.
        QCoro::Task<ordered_json> fetching =
            m_api.request(QStringLiteral("GET"), syncPath(cursor, m_api.metadataOnly()), std::nullopt);
        // QCoro starts a task when it is called, so the fetch is already under way while this
        // waits. m_state has to catch up before the answer is handled, because the next document
        // is copied from it and would otherwise lack the placed page.
        if (placed) {
            QCoro::Task<void> acknowledging = acknowledge(std::move(*placed));
            placed.reset();
            co_await std::move(acknowledging);
        }
        ordered_json answer = co_await std::move(fetching);
        if (!self) throw ClosedError();
        const SyncPage page = SyncPage::fromJson(std::move(answer));
        // The cursor may not go back, and must advance when more is announced: at cursor 200, a
        // page with next cursor 200 and has_more would make the loop ask for the same page again.
        if (page.nextCursor < cursor || (page.hasMore && page.nextCursor <= cursor)) {
            throw StateError("Invalid sync cursor");
        }
        if (page.messages.empty() && page.nextCursor == cursor && !page.hasMore) co_return;

        // Sequences must rise strictly from the cursor, gaps allowed, and end exactly at the next
        // cursor. From cursor 10, sequences 11 and 14 with next cursor 14 pass; 11 twice, or next
        // cursor 15, throws. An empty page that moves the cursor fails too, as mark stays at 10.
        qint64 mark = cursor;
        for (const auto& record : page.messages) {
            const auto sequence = message_record::sequence(record);
            if (!sequence || *sequence <= mark || *sequence > page.nextCursor ||
                !message_record::isVisibleTo(record, m_userId)) {
                throw StateError("Invalid sync page");
            }
            mark = *sequence;
        }
        AccountDocument next = m_state;
        next.mergeMessages(page.messages);
        if (page.nextCursor != mark) throw StateError("Cursor does not match saved messages");
        next.setCursor(page.nextCursor);
        // The last page, or the twentieth, takes the full commit, so the operation does not return
        // with a page placed but not yet current.
        if (!page.hasMore || pages + 1 == kMaxSyncPages) {
            QCoro::Task<void> committing = commit(std::move(next));
            co_await std::move(committing);
            co_return;
        }
        QCoro::Task<void> placing = place(next);
        co_await std::move(placing);
        if (!self) throw ClosedError();
        placed = std::move(next);
    }
}

QCoro::Task<void> ReliableClient::importHistory(QString conversation, std::vector<ordered_json> records) {
    return serial<void>(
        [conversation, records](ReliableClient& client) { return client.importHistoryNow(conversation, records); });
}

// One record of another conversation, or one not visible to the own user, refuses the whole page
// before anything is merged. The sync cursor is left alone.
QCoro::Task<void> ReliableClient::importHistoryNow(QString conversation, std::vector<ordered_json> records) {
    ready();
    if (records.empty()) co_return;
    for (const auto& record : records) {
        if (conversationKey(record, m_userId) != conversation || !message_record::isVisibleTo(record, m_userId)) {
            throw StateError("Invalid history page");
        }
    }
    AccountDocument next = m_state;
    // A page that brings nothing new causes no write and no new revision.
    if (next.mergeMessages(records)) co_await commit(std::move(next));
}

}  // namespace tarvo
