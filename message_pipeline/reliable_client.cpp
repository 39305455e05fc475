/*
 * Keeps one user's account document in memory and in storage. Public operations go through serial,
 * which checks that the client still exists before starting them. load must succeed before module
 * state can be saved. Changes are made on a copy of the document, and commit writes that copy to
 * storage before it replaces the one in memory.
 */
#include "message_pipeline/reliable_client.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account_keys.h"
#include "message_pipeline/account_storage.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/identifiers.h"
#include "message_pipeline/json.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = account_keys;

namespace {

constexpr char kNotLoaded[] = "Client not loaded";
constexpr char kClosed[] = "Client closed";
constexpr char kInvalidLocalState[] = "Invalid local state; refusing to overwrite";

// The text under key, or empty when it is missing or not a text.
QString textField(const ordered_json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return {};
    return fromStd(it->get_ref<const std::string&>());
}

// Checks the outer fields only; the entries of the outbox and messages arrays are not looked at. A
// cursor of 0 is accepted, -1 is not, and a document of another user is refused.
bool isAcceptableDocument(const ordered_json& stored, const QString& userId) {
    if (!stored.is_object()) return false;
    auto version = stored.find(keys::kVersion);
    auto user = stored.find(keys::kUserId);
    auto cursor = stored.find(keys::kCursor);
    auto outbox = stored.find(keys::kOutbox);
    auto messages = stored.find(keys::kMessages);
    if (version == stored.end() || !isJsonInteger(*version) || *version != 1) return false;
    if (user == stored.end() || !user->is_string() || fromStd(user->get_ref<const std::string&>()) != userId) {
        return false;
    }
    if (cursor == stored.end() || !isJsonInteger(*cursor)) return false;
    try {
        if (asInt(*cursor, keys::kCursor) < 0) return false;
    } catch (const FormatError&) {
        return false;  // beyond 64 bits
    }
    return outbox != stored.end() && outbox->is_array() && messages != stored.end() && messages->is_array();
}

}  // namespace

// Both directions of a direct chat get the same key, the other user's id: for own id "u1", a
// record from "u1" to "u2" and one from "u2" to "u1" both give "u2". The '@' sets chat ids apart
// from user ids.
QString conversationKey(const ordered_json& record, const QString& ownUserId) {
    const QString chatId = textField(record, keys::kChatId);
    if (!chatId.isEmpty()) return u'@' + chatId;
    const QString sender = textField(record, keys::kSenderId);
    return sender == ownUserId ? textField(record, keys::kRecipientId) : sender;
}

ReliableClient::ReliableClient(AccountStorage& storage, ApiRequester& api, QString userId, QObject* parent)
    : QObject(parent), m_userId(std::move(userId)), m_api(api), m_storage(storage) {}

ReliableClient::~ReliableClient() = default;

bool ReliableClient::isCommunityMessage(const ordered_json& record) {
    const QString chatType = textField(record, keys::kChatType);
    const QString chatId = textField(record, keys::kChatId);
    // The recipient must repeat the record's own chat id after the prefix, so a record whose two
    // fields name different chats does not count.
    return (chatType == QLatin1String(keys::kChatTypeGroup) || chatType == QLatin1String(keys::kChatTypeChannel)) &&
           isValidHexId(chatId) &&
           textField(record, keys::kRecipientId) == QLatin1String(keys::kCommunityPrefix) + chatId;
}

ordered_json ReliableClient::snapshot() const {
    return m_state.toJson();
}

ordered_json ReliableClient::moduleSnapshot(const QString& name) const {
    const ordered_json* state = m_state.module(name);
    return state ? *state : ordered_json::object();
}

template <typename T, typename Operation>
QCoro::Task<T> ReliableClient::serial(Operation operation) {
    QPointer<ReliableClient> self(this);
    return m_serial.run<T>([self, operation = std::move(operation)]() -> QCoro::Task<T> {
        // The client may be destroyed before the operation gets its turn; the QPointer is then
        // null and the operation is not started.
        if (!self) throw StateError(kClosed);
        return operation(*self);
    });
}

void ReliableClient::ready() const {
    if (!m_loaded) throw StateError(kNotLoaded);
}

// Memory changes only after the write succeeds, so a failed write leaves m_state and m_revision as
// they were. The client can vanish during the write, hence the check before any member is touched
// again; the text may be stored by then all the same.
QCoro::Task<void> ReliableClient::commit(AccountDocument next) {
    QPointer<ReliableClient> self(this);
    QByteArray text = next.toBytes();
    co_await m_storage.write(std::move(text));
    if (!self) throw StateError(kClosed);
    m_state = std::move(next);
    ++m_revision;
}

QCoro::Task<void> ReliableClient::load() {
    return serial<void>([](ReliableClient& client) { return client.loadNow(); });
}

QCoro::Task<void> ReliableClient::loadNow() {
    QPointer<ReliableClient> self(this);
    auto stored = co_await m_storage.read();
    if (!self) throw StateError(kClosed);
    if (!stored) {
        // A new account is set up in memory only; nothing is stored until the first commit.
        m_state.setUserId(m_userId);
    } else {
        // Throwing here leaves m_loaded unset, so ready() keeps later saves from replacing the
        // refused document.
        if (!isAcceptableDocument(*stored, m_userId)) throw StateError(kInvalidLocalState);
        m_state = AccountDocument::fromJson(std::move(*stored));
    }
    m_loaded = true;
    ++m_revision;
}

QCoro::Task<void> ReliableClient::saveModuleState(QString name, ordered_json state, QSet<QString> discardOutboxChats) {
    return serial<void>([name, state, discardOutboxChats](ReliableClient& client) {
        return client.saveModuleStateNow(name, state, discardOutboxChats);
    });
}

QCoro::Task<void> ReliableClient::saveModuleStateNow(QString name, ordered_json state, QSet<QString> discard) {
    ready();
    if (!state.is_object()) throw ArgumentError("Module state must be an object");
    const auto discarded = [&](const ordered_json& entry) {
        return discard.contains(conversationKey(entry, m_userId));
    };

    AccountDocument next = m_state;
    next.removeOutboxEntries(discarded);
    // Attachment ids that the remaining outbox entries still use. Uploads outside this set are
    // dropped, including those that had no entry even before this call.
    QSet<QString> carried;
    for (qsizetype i = 0; i < next.outboxSize(); ++i) {
        const QString attachmentId = textField(next.outboxEntry(i), keys::kAttachmentId);
        if (!attachmentId.isEmpty()) carried.insert(attachmentId);
    }
    const bool dropsEntries = next.outboxSize() != m_state.outboxSize();
    const QStringList uploads = next.uploadIds();
    const bool dropsUploads =
        std::any_of(uploads.cbegin(), uploads.cend(), [&](const QString& id) { return !carried.contains(id); });
    // Must be taken before state is moved into the document. If the text equals the stored one and
    // nothing is dropped, the save ends without a write or a new revision.
    std::string text = dumpJson(state);
    if (!dropsEntries && !dropsUploads && m_state.moduleText(name) == text) co_return;

    next.setModule(name, std::move(state));
    next.removeUploads([&](const QString& id) { return !carried.contains(id); });
    co_await commit(std::move(next));
}

}  // namespace tarvo
