/*
 * Keeps one-time pads in encrypted vaults and ties each pad message to one row of a pad. Imports,
 * unlocks, selections and opened rows run one after another on m_chain, whose steps call the
 * methods ending in Now; those that change the module edit a copy() and hand it to save(). For
 * sending, outgoing() builds a pipeline whose transform calls reserveRow(), which runs in the
 * client's chain and therefore stages its row instead of saving. For reading, decode() builds one
 * whose transform calls consumeRow(), which queues on m_chain, so decode() must not be awaited
 * from a step of that chain.
 */
#include "tarvo_messenger/otp_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/async/background.h"
#include "message_pipeline/async/failed_task.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/otp/otp_keys.h"
#include "message_pipeline/otp/otp_transform.h"
#include "message_pipeline/otp/otp_vault.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/otp/otp_module_keys.h"
#include "tarvo_messenger/otp/otp_row_ledger.h"
#include "tarvo_messenger/server_identity.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
namespace keys = otp_module_keys;

namespace {

constexpr qsizetype kMaxLabel = 80;  // UTF-16 code units
// Written as hex, this gives the 32 digits of a writer id.
constexpr qsizetype kWriterIdBytes = 16;

// Callers rely on this not returning: outgoing() and decode() dereference an iterator right after
// the check that calls it.
[[noreturn]] void refuse(const char* key) {
    throw StateError(l10n::text(key));
}

ordered_json emptyState() {
    return {{keys::kPads, ordered_json::object()}, {keys::kSelected, ordered_json::object()}};
}

// A missing or empty module is an empty pad store; so is a module that lacks
// either map, which must not make every later read fail.
ordered_json normalized(ordered_json module) {
    if (!module.is_object() || module.empty()) return emptyState();
    for (const char* key : {keys::kPads, keys::kSelected}) {
        // A value of the wrong type is replaced as well as a missing one; the other map keeps its
        // content.
        if (!module.contains(key) || !module[key].is_object()) module[key] = ordered_json::object();
    }
    return module;
}

ordered_json usersJson(const QStringList& users) {
    ordered_json list = ordered_json::array();
    for (const QString& user : users) list.push_back(toStd(user));
    return list;
}

// A record without a user array lists nobody, so selectNow() refuses it with its normal error
// instead of failing on the type.
bool listsUser(const ordered_json& record, const QString& userId) {
    const auto users = record.find(keys::kUsers);
    if (users == record.end() || !users->is_array()) return false;
    return std::any_of(users->begin(), users->end(), [&](const ordered_json& user) {
        return user.is_string() && fromStd(user.get<std::string>()) == userId;
    });
}

// A missing key, a value that is not a string and an object that is no JSON object at all give the
// fallback, since find() returns end() on other JSON types. importPadNow() needs this for stored
// records of the wrong type.
QString textOr(const ordered_json& object, const char* key, const QString& fallback = {}) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get_ref<const std::string&>()) : fallback;
}

}  // namespace

// Holds the JSON values behind a pointer, because the header sees only nlohmann's forward
// declarations.
struct OtpController::Data {
    std::shared_ptr<const ordered_json> state;  // immutable; a vault being opened may still read an old one
    // Pad id to last known row status. Kept in memory and not part of the saved module.
    ordered_json status = ordered_json::object();
};

OtpController::OtpController(ReliableClient& client, ApiRequester& transport, QObject* parent)
    : QObject(parent), m_client(client), m_transport(transport), m_data(std::make_unique<Data>()) {
    m_data->state =
        std::make_shared<const ordered_json>(normalized(client.moduleSnapshot(QString::fromLatin1(keys::kModule))));
}

OtpController::~OtpController() = default;

// The reference points into the current state, which save() replaces and may free. Do not hold it,
// or one from pads() or record(), across a co_await.
const ordered_json& OtpController::state() const {
    return *m_data->state;
}

const ordered_json& OtpController::pads() const {
    return m_data->state->at(keys::kPads);
}

// An entry here does not prove that the pad exists or is unlocked; outgoing() checks that against
// m_unlocked.
std::optional<QString> OtpController::selected(const QString& chatId) const {
    const ordered_json& selections = m_data->state->at(keys::kSelected);
    const auto it = selections.find(toStd(chatId));
    if (it == selections.end() || !it->is_string()) return std::nullopt;
    return fromStd(it->get_ref<const std::string&>());
}

ordered_json OtpController::status(const QString& padId) const {
    const auto it = m_data->status.find(toStd(padId));
    return it == m_data->status.end() ? ordered_json() : *it;
}

// Throws for an unknown id and for an entry that is not an object, so callers may look up fields
// in the result without checking its type.
const ordered_json& OtpController::record(const QString& padId) const {
    const ordered_json& all = pads();
    const auto it = all.find(toStd(padId));
    if (it == all.end() || !it->is_object()) throw StateError("Unknown pad");
    return *it;
}

// The copy and the save() that follows must lie in one step of m_chain. Two steps that both
// started from the same state would each save a whole module, and the later one would drop the
// change of the earlier.
ordered_json OtpController::copy() const {
    return *m_data->state;
}

// The shared copy is made before next is moved into the client. If saving fails, the exception
// leaves m_data->state as it was; if it succeeds, the new state is swapped in whole, and a reader
// that still holds the old pointer keeps a valid value.
QCoro::Task<void> OtpController::save(ordered_json next) {
    QPointer<OtpController> self(this);
    auto shared = std::make_shared<const ordered_json>(next);
    QCoro::Task<void> saving = m_client.saveModuleState(QString::fromLatin1(keys::kModule), std::move(next));
    co_await std::move(saving);
    if (!self) throw ClosedError();
    m_data->state = std::move(shared);
}

// A record without a server string counts as belonging to the current server. One that names
// another server is refused here, before unlockNow() reads its vault.
QString OtpController::vaultServer(const ordered_json& record) const {
    QString server = textOr(record, keys::kServer, m_transport.identityOrigin());
    if (!sameServer(server, m_transport.identityOrigin())) throw StateError("Wrong OTP server");
    return server;
}

QCoro::Task<void> OtpController::importPad(SecretBytes fileText, QString password, QString label) {
    // The shared pointer lets the queued step and the worker use one secret buffer instead of
    // copying its bytes.
    auto text = std::make_shared<SecretBytes>(std::move(fileText));
    return m_chain.run<void>([this, text, password, label] { return importPadNow(text, password, label); });
}

QCoro::Task<void> OtpController::importPadNow(std::shared_ptr<SecretBytes> fileText, QString password, QString label) {
    QPointer<OtpController> self(this);
    // The vault key needs only the password: it is derived beside the parse,
    // and simply dropped when the pad is refused or already stored. Its
    // password error comes only where sealing would raise it.
    QCoro::Task<OtpVaultKey> deriving = deriveOtpVaultKey(password);
    QCoro::Task<OtpPad> parsing = runOnWorker<OtpPad>([fileText] { return OtpPad::parse(std::move(*fileText)); });
    const OtpPad pad = co_await std::move(parsing);
    if (!self) throw ClosedError();

    const QString userId = m_client.userId();
    if (!sameServer(pad.server(), m_transport.identityOrigin()) || !pad.users().contains(userId)) refuse("s000");
    // Rows are tracked per pad id. The same pad material under a second id would have a ledger of
    // its own, and a row used under one id would look free under the other.
    for (const auto& [id, stored] : pads().items()) {
        if (stored.is_object() && textOr(stored, keys::kFingerprint) == pad.fingerprint() && fromStd(id) != pad.id()) {
            refuse("s001");
        }
    }

    // No co_await lies between this lookup and the last use of existing, so the state it points
    // into cannot be replaced meanwhile.
    const auto existing = pads().find(toStd(pad.id()));
    if (existing == pads().end()) {
        OtpVaultKey key = co_await std::move(deriving);
        if (!self) throw ClosedError();
        QCoro::Task<QByteArray> sealing = sealOtpText(pad, std::move(key), userId);
        const QByteArray vaultBytes = co_await std::move(sealing);
        if (!self) throw ClosedError();
        // The vault (tens of megabytes) goes to its own file once; the module
        // keeps its name and digest, so commits never carry it. The digest is
        // taken while the file is written.
        const QString file =
            QLatin1StringView(keys::kVaultFilePrefix) + pad.id() + QLatin1StringView(keys::kVaultFileSuffix);
        QCoro::Task<QString> hashing = runOnWorker<QString>([vaultBytes] { return toHex(crypto::sha256(vaultBytes)); });
        // Awaited before the record is saved, so that a saved record does not name a vault file
        // whose writing failed or is still under way.
        QCoro::Task<void> writing = m_client.storage().writeAccountFile(file, vaultBytes);
        co_await std::move(writing);
        if (!self) throw ClosedError();
        const QString digest = co_await std::move(hashing);
        if (!self) throw ClosedError();
        ordered_json next = copy();
        // The writer id is drawn at random once, here, and then sent with the reservations and
        // status requests for this pad. A new pad starts with no opened rows.
        next[keys::kPads][toStd(pad.id())] = {
            {keys::kServer, toStd(pad.server())},
            {keys::kLabel, toStd(label.left(kMaxLabel))},
            {keys::kUsers, usersJson(pad.users())},
            {keys::kRows, pad.rows()},
            {keys::kFingerprint, toStd(pad.fingerprint())},
            {keys::kWriterId, toStd(toHex(crypto::randomBytes(kWriterIdBytes)))},
            {keys::kVault, {{keys::kVaultFile, toStd(file)}, {keys::kVaultSha256, toStd(digest)}}},
            {keys::kReceived, ordered_json::object()},
        };
        QCoro::Task<void> saving = save(std::move(next));
        co_await std::move(saving);
        if (!self) throw ClosedError();
        // Done after the save, so a failed import leaves no unlocked pad without a record. Later
        // steps such as reserveRow() look the record up and would throw "Unknown pad".
        m_unlocked.insert(pad.id(), pad);
        Q_EMIT padUnlocked(pad.id());
        co_return;
    }

    const ordered_json* users = existing->is_object() ? optionalValue(*existing, keys::kUsers) : nullptr;
    // The user lists are compared as JSON text, so the same names in another order count as a
    // different pad. A record that is not an object fails the comparison and is refused too.
    const bool samePad = textOr(*existing, keys::kFingerprint) == pad.fingerprint() && users &&
                         dumpJson(*users) == dumpJson(usersJson(pad.users()));
    if (!samePad) refuse("s002");
    // The password must open the vault already stored; the new label and the pad just parsed are
    // dropped. This awaits unlockNow() directly, because unlock() would queue behind the step that
    // is running here and wait for itself.
    QCoro::Task<void> unlocking = unlockNow(pad.id(), password);
    co_await std::move(unlocking);
}

QCoro::Task<void> OtpController::unlock(QString padId, QString password) {
    return m_chain.run<void>([this, padId, password] { return unlockNow(padId, password); });
}

// m_unlocked is touched last, once the record, the vault file and the password have all been
// accepted, so a failure at an earlier step changes nothing.
QCoro::Task<void> OtpController::unlockNow(QString padId, QString password) {
    QPointer<OtpController> self(this);
    const QString server = vaultServer(record(padId));
    QCoro::Task<std::shared_ptr<const ordered_json>> reading = storedVault(padId);
    std::shared_ptr<const ordered_json> vault = co_await std::move(reading);
    if (!self) throw ClosedError();
    QCoro::Task<OtpPad> opening = openOtp(std::move(vault), password, server, m_client.userId(), padId);
    OtpPad pad = co_await std::move(opening);
    if (!self) throw ClosedError();
    // QHash::emplace() replaces a value under the same key, so unlocking a pad again leaves one
    // entry.
    m_unlocked.emplace(padId, std::move(pad));
    Q_EMIT padUnlocked(padId);
}

QCoro::Task<std::shared_ptr<const ordered_json>> OtpController::storedVault(QString padId) {
    QPointer<OtpController> self(this);
    const ordered_json& stored = record(padId);
    const auto vaultEntry = stored.find(keys::kVault);
    if (vaultEntry == stored.end() || !vaultEntry->is_object()) throw FormatError("Invalid vault");
    // The pointer returned here aims at the entry but shares ownership of the whole state, so the
    // vault stays valid even after save() has swapped in a new state.
    if (!vaultEntry->contains(keys::kVaultFile)) {
        // An earlier version's vault in the record: shared with the current
        // state, which is never changed in place.
        co_return std::shared_ptr<const ordered_json>(m_data->state, &*vaultEntry);
    }
    // Both strings are copies taken before the first co_await: a save during the read may free the
    // state that stored and vaultEntry point into.
    const QString file = requireString(*vaultEntry, keys::kVaultFile);
    const QString digest = requireString(*vaultEntry, keys::kVaultSha256);
    QCoro::Task<QByteArray> reading = m_client.storage().readAccountFile(file);
    auto bytes = std::make_shared<QByteArray>(co_await std::move(reading));
    if (!self) throw ClosedError();
    auto vault = std::make_shared<ordered_json>();
    // The worker captures shared values and not this, so it can finish even when the controller is
    // destroyed. The digest is compared before parsing, so a changed file is refused without its
    // JSON being read.
    QCoro::Task<void> checking = runOnWorker<void>([bytes, digest, vault] {
        if (toHex(crypto::sha256(*bytes)) != digest) throw FormatError("Invalid vault");
        *vault = parseJson(*bytes);
    });
    // No check of self is needed after this, as only locals are used.
    co_await std::move(checking);
    co_return vault;
}

// The opened rows stay in the saved module. Clearing m_observed makes observe() decode the
// messages again after the next unlock, and consumeRowNow() accepts them because their entries
// match.
void OtpController::lock() {
    m_unlocked.clear();
    m_observed.clear();
}

QCoro::Task<void> OtpController::select(QString chatId, QString peerUserId, QString padId) {
    return m_chain.run<void>([this, chatId, peerUserId, padId] { return selectNow(chatId, peerUserId, padId); });
}

QCoro::Task<void> OtpController::selectNow(QString chatId, QString peerUserId, QString padId) {
    // Only the peer is checked against the pad's users here; importPadNow() has already required
    // this account's user to be among them.
    if (!listsUser(record(padId), peerUserId)) refuse("s003");
    ordered_json next = copy();
    next[keys::kSelected][toStd(chatId)] = toStd(padId);
    QCoro::Task<void> saving = save(std::move(next));
    co_await std::move(saving);
}

MessagePipeline OtpController::outgoing(const QString& chatId,
                                        const QList<std::shared_ptr<MessagePreprocessor>>& preprocessors) {
    m_lastError.reset();
    const std::optional<QString> padId = selected(chatId);
    // constEnd() stands both for a chat without a selected pad and for a selected pad that is
    // locked, so one check covers the two cases.
    const auto pad = padId ? m_unlocked.constFind(*padId) : m_unlocked.constEnd();
    if (pad == m_unlocked.constEnd()) refuse("s010");
    return MessagePipeline({.outgoingTransforms = {transform(*pad)},
                            .preprocessors = preprocessors,
                            .requiredOutgoingTransforms = {QString::fromLatin1(OtpTransform::kId)}});
}

// The callbacks hold a QPointer because a pipeline may outlive the controller. The reserve
// callback also keeps its own OtpPad, as lock() can remove the entry in m_unlocked while the
// pipeline is still in use.
std::shared_ptr<OtpTransform> OtpController::transform(const OtpPad& pad) {
    QPointer<OtpController> self(this);
    const QString padId = pad.id();
    return std::make_shared<OtpTransform>(
        pad,
        [self, pad](MessageContext context) -> QCoro::Task<qint64> {
            // The lambda is not a coroutine, so the error is returned as a failed task and
            // surfaces where the task is awaited, like a failure of reserveRow() itself.
            if (!self) return failedTask<qint64>(ClosedError());
            return self->reserveRow(pad, std::move(context));
        },
        [self, padId](int direction, qint64 row, QString tag, QString digest) -> QCoro::Task<void> {
            if (!self) return failedTask(ClosedError());
            return self->consumeRow(padId, direction, row, std::move(tag), std::move(digest));
        });
}

// Asks the server for a row, checks it against this account's own ledgers and stages it before
// returning it. The row is handed to the transform only when all three steps succeed.
QCoro::Task<qint64> OtpController::reserveRow(OtpPad pad, MessageContext context) {
    // Runs inside the client's serial chain (enqueue seals there): it must
    // never wait for that chain, nor for this controller's.
    if (context.senderId != m_client.userId()) throw StateError("Wrong sender");
    QPointer<OtpController> self(this);
    const QString padId = pad.id();
    const qint64 rows = pad.rows();
    const int direction = pad.direction(context);
    const ordered_json body = {
        {keys::kChatId, toStd(context.chatId)},
        {keys::kPadId, toStd(padId)},
        {keys::kRows, rows},
        {keys::kWriterId, toStd(textOr(record(padId), keys::kWriterId))},
        {keys::kClientMessageId, toStd(context.clientMessageId)},
    };
    ordered_json answer;
    qint64 row = 0;
    try {
        QCoro::Task<ordered_json> request =
            m_transport.request(u"POST"_s, QString::fromLatin1(keys::kReservePath), body);
        answer = co_await std::move(request);
        row = requireInt(answer, keys::kRow);
        if (!self) throw ClosedError();
        // Inside the try block, so that a row refused as already used also sets m_lastError. It
        // runs before the row is returned, hence before anything can be sealed with it.
        recordSealedRow(padId, direction, row);
    } catch (const ApiException& e) {
        if (self) {
            m_lastError = e.error() == QLatin1StringView(keys::kExhausted)  ? l10n::tr("s004")
                          : e.error() == QLatin1StringView(keys::kConflict) ? l10n::tr("s005")
                                                                            : l10n::tr("s006");
        }
        // A bare throw passes on the original exception with its type; m_lastError is just the
        // text to show for it.
        throw;
    } catch (const std::exception&) {
        if (self) m_lastError = l10n::tr("s007");
        throw;
    }
    if (self) {
        // The reserved row serves as the used count: of 4096 rows, an answer of row 17 with 4079
        // remaining is stored as used 17. The whole status is replaced, so "writer_registered" is
        // absent until refreshStatus() runs again.
        m_data->status[toStd(padId)] = {
            {keys::kUsed, row},
            {keys::kRemaining, answer.value(keys::kRemaining, ordered_json())},
            {keys::kWriterOwned, true},
        };
    }
    co_return row;
}

// There is no co_await between reading the snapshot and staging the new list, so no other
// coroutine can change the list in between. Sealed rows have a module of their own, so staging
// them cannot overwrite an opened row that save() is writing.
void OtpController::recordSealedRow(const QString& padId, int direction, qint64 row) {
    // A server that hands out a row twice must not make two messages share
    // pad material: the row is refused and the pad stays usable.
    const QString module = QString::fromLatin1(keys::kSealedModule);
    ordered_json sealed = m_client.moduleSnapshot(module);
    // operator[] creates the missing levels, so the first row of a pad or direction needs no
    // special case.
    ordered_json& list = sealed[toStd(padId)][std::to_string(direction)];
    if (!list.is_array()) list = ordered_json::array();
    const auto position =
        std::lower_bound(list.begin(), list.end(), row, [](const ordered_json& stored, qint64 wanted) {
            return stored.is_number_integer() && stored.get<qint64>() < wanted;
        });
    const bool sealedBefore = position != list.end() && *position == row;
    // A row can be known from an opened message without being in the sealed list, so both ledgers
    // are consulted.
    if (sealedBefore || openedRows(record(padId), direction).contains(row)) {
        throw StateError("Pad row already used");
    }
    list.insert(position, row);
    // Staged and not saved, because waiting for a save would block the client's chain in which
    // this runs. A refused row throws above and leaves nothing staged.
    m_client.stageModuleState(module, std::move(sealed));
}

QCoro::Task<void> OtpController::consumeRow(QString padId, int direction, qint64 row, QString tag, QString digest) {
    return m_chain.run<void>(
        [this, padId, direction, row, tag, digest] { return consumeRowNow(padId, direction, row, tag, digest); });
}

// Keeps two rules: a row belongs to one message, and a message to one row. Opening the same
// message again succeeds without a save. The checks and the save form one step of m_chain, so two
// messages opened at once cannot both claim a row.
QCoro::Task<void> OtpController::consumeRowNow(QString padId, int direction, qint64 row, QString tag, QString digest) {
    const std::string key = toStd(QString::number(direction) + u':' + QString::number(row));
    const std::string value = toStd(tag + u'/' + digest);
    const ordered_json* received = optionalValue(record(padId), keys::kReceived);
    const auto entry = received && received->is_object() ? received->find(key) : ordered_json::const_iterator();
    if (received && received->is_object() && entry != received->end()) {
        // The value holds tag and digest, so the same tag with different content is refused as
        // well.
        if (*entry != value) refuse("s008");
        co_return;  // the same message opened again
    }
    // The slash closes the tag: without it, "alice:1" would also match an entry that starts with
    // "alice:12/".
    const std::string openedBefore = toStd(tag + u'/');
    if (received && received->is_object()) {
        // Looks through both directions. The entry for this very row has been dealt with above, so
        // a match here means the message was already opened under another row.
        for (const auto& other : *received) {
            if (other.is_string() && other.get_ref<const std::string&>().rfind(openedBefore, 0) == 0) refuse("s009");
        }
    }
    ordered_json next = copy();
    ordered_json& target = next[keys::kPads][toStd(padId)][keys::kReceived];
    if (!target.is_object()) target = ordered_json::object();
    target[key] = value;
    QCoro::Task<void> saving = save(std::move(next));
    co_await std::move(saving);
}

QCoro::Task<QString> OtpController::decode(ordered_json record) {
    QPointer<OtpController> self(this);
    const QString senderId = requireString(record, account_keys::kSenderId);
    const QString clientMessageId = requireString(record, account_keys::kClientMessageId);
    const std::optional<QString> id = optionalString(record, account_keys::kId);
    // The id is optional, but when present it must be the one derived from sender and client
    // message id.
    if (id && *id != message_record::messageId(senderId, clientMessageId)) throw StateError("Invalid message identity");

    const MessageEnvelope envelope = MessageEnvelope::fromJson(requireObject(record, account_keys::kContent));
    if (envelope.transforms.size() != 1 || envelope.transforms.first().id != QLatin1StringView(OtpTransform::kId)) {
        refuse("s012");
    }
    const auto pad =
        m_unlocked.constFind(envelope.transforms.first().metadata.value(QString::fromLatin1(otp_keys::kPadId)));
    if (pad == m_unlocked.constEnd()) refuse("s013");

    // The pad is copied into the transform before the first co_await, since lock() or an unlock
    // may invalidate the iterator later.
    const MessagePipeline pipeline({.availableTransforms = {transform(*pad)},
                                    .requiredIncomingTransforms = {QString::fromLatin1(OtpTransform::kId)}});
    const MessageContext context{requireString(record, account_keys::kChatId), senderId,
                                 requireString(record, account_keys::kRecipientId), clientMessageId};
    QCoro::Task<MessageDraft> receiving = pipeline.receive(envelope, context);
    const MessageDraft draft = co_await std::move(receiving);
    if (!self) throw ClosedError();

    if (message_record::isTextContentType(draft.contentType())) co_return draft.text();
    co_return l10n::tr("s014", {draft.contentType()});
}

QCoro::Task<void> OtpController::observe() {
    // With no pad unlocked, decode() would refuse every record, so the document is not walked at
    // all.
    if (m_unlocked.isEmpty()) co_return;
    QPointer<OtpController> self(this);
    // A copy of the document shares its records, which never change.
    const AccountDocument document = m_client.document();
    for (qsizetype i = 0; i < document.messageCount(); ++i) {
        // Only records sealed with a pad and not yet read are parsed; a
        // record's text names it while this controller lives.
        const StoredMessage& stored = document.storedMessage(i);
        if (stored.isMetadataOnly() || !message_record::hasTransform(stored, OtpTransform::kId)) continue;
        const QString tag =
            toHex(crypto::sha256(QByteArrayView(stored.text().data(), qsizetype(stored.text().size()))));
        // A record whose text has changed gets a new tag and is decoded once more, which is
        // harmless to the ledger: the same row with the same content is accepted.
        if (m_observed.contains(tag)) continue;
        const ordered_json record = stored.copyJson();
        try {
            QCoro::Task<QString> decoding = decode(record);
            // The text is discarded; what counts is that decoding records the row. Records are
            // handled one at a time, each waiting for its row to be saved.
            co_await std::move(decoding);
            if (!self) throw ClosedError();
            m_observed.insert(tag);
        } catch (const std::exception&) {
            // Locked pad, refused row or malformed record: tried again next time.
            if (!self) throw ClosedError();
        }
    }
}

// Not queued on m_chain, because it changes only the status in memory and not the module. The
// request body is complete before the first co_await, after which stored may no longer be valid.
QCoro::Task<void> OtpController::refreshStatus(QString chatId, QString padId) {
    QPointer<OtpController> self(this);
    const ordered_json& stored = record(padId);
    const ordered_json body = {
        {keys::kChatId, toStd(chatId)},
        {keys::kPadId, toStd(padId)},
        {keys::kRows, requireInt(stored, keys::kRows)},
        {keys::kWriterId, toStd(requireString(stored, keys::kWriterId))},
    };
    QCoro::Task<ordered_json> request = m_transport.request(u"POST"_s, QString::fromLatin1(keys::kStatusPath), body);
    ordered_json answer = co_await std::move(request);
    if (!self) throw ClosedError();
    // The dialog draws its counts from this answer; a malformed one is a
    // failed request and leaves the last good status in place.
    requireInt(answer, keys::kUsed);
    requireInt(answer, keys::kRemaining);
    optionalBool(answer, keys::kWriterOwned);
    optionalBool(answer, keys::kWriterRegistered);
    m_data->status[toStd(padId)] = std::move(answer);
}

// Relies on the ascending order of openedRows(). Rows 1, 2 and 5 give 6; with none opened the
// result is 1, the first row.
qint64 OtpController::highWater(const QString& padId, int direction) const {
    const QList<qint64> rows = openedRows(record(padId), direction);
    return rows.isEmpty() ? 1 : rows.last() + 1;
}

// Counts rows and not the distance covered: rows 1, 2 and 5 give 3 although the high-water mark is
// 6.
qint64 OtpController::received(const QString& padId, int direction) const {
    return openedRows(record(padId), direction).size();
}

// The text "s011" stands both for a direction with no opened rows and for one opened without a
// gap.
QString OtpController::gaps(const QString& padId, int direction) const {
    const QString ranges = unopenedRanges(openedRows(record(padId), direction));
    return ranges.isEmpty() ? l10n::tr("s011") : ranges;
}

}  // namespace tarvo
