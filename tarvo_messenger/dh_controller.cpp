/*
 * Holds the account's Diffie-Hellman key state, its unlocked identities and the rules for when a
 * chat must be sealed. Operations that save state or publish a key enter through serial(), edit a
 * copy of the state and hand it to save(), which stores it before replacing the copy in memory.
 * keyStateChanged() then empties the opener's cache and informs listeners. Reading messages goes
 * to the opener, attachments and calls to the sealing helper, and outgoing() builds the pipeline
 * for a send. Coroutines check a QPointer after waiting, before they touch members again.
 */
#include "tarvo_messenger/dh_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/dh/dh_backup.h"
#include "message_pipeline/dh/dh_format.h"
#include "message_pipeline/dh/dh_key_text.h"
#include "message_pipeline/dh/dh_transform.h"
#include "message_pipeline/encoding/identifiers.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/dh/dh_attachment_sealing.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh/dh_keys.h"
#include "tarvo_messenger/dh/dh_message_opener.h"
#include "tarvo_messenger/dh/dh_state.h"
#include "tarvo_messenger/incoming_processing.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/otp_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = dh_keys;

namespace {

constexpr char kKeyMismatch[] = "Key response mismatch";
constexpr char kInvalidResolution[] = "Invalid rotation resolution";

DhError keysError(LocalizedText text) {
    return DhError(std::move(text), DhError::Kind::Keys);
}

// The fingerprint of a key text, empty when the text is no key text.
QString fingerprintOrEmpty(const QString& publicKey) {
    // Turning a format error into an empty text lets fetchKey() report a malformed key as a
    // mismatched answer.
    try {
        return publicFingerprint(publicKey);
    } catch (const FormatError&) {
        return {};
    }
}

// A queued send to the peer in a direct conversation without chat id.
bool queuedDirectTo(const ReliableClient& client, const QString& peerId) {
    // Looks at the outbox only, and a queued send that names a chat does not count. trustNow()
    // asks this before it changes the peer's key.
    const AccountDocument& document = client.document();
    for (qsizetype i = 0; i < document.outboxSize(); ++i) {
        const ordered_json& entry = document.outboxEntry(i);
        if (!message_record::hasText(entry, account_keys::kRecipientId, peerId)) continue;
        const auto chat = entry.find(account_keys::kChatId);
        if (chat == entry.end() || chat->is_null() ||
            (chat->is_string() && chat->get_ref<const std::string&>().empty())) {
            return true;
        }
    }
    return false;
}

}  // namespace

// An invalid stored state makes fromModule() throw, so no controller comes into being with it. The
// opener gets a reference to this object while it is still under construction, which works because
// its constructor only keeps the reference.
DhController::DhController(ReliableClient& client, ApiTransport& transport, QObject* parent)
    : QObject(parent),
      m_otp(std::make_unique<OtpController>(client, transport)),
      m_client(client),
      m_transport(transport),
      m_state(std::make_unique<ordered_json>(
          dh_state::fromModule(client.moduleSnapshot(QString::fromLatin1(keys::kModule))))),
      m_opener(std::make_unique<DhMessageOpener>(*this)),
      m_sealing(std::make_unique<DhAttachmentSealing>(*this, *m_opener)),
      m_sealedHistory(client),
      m_modes(client) {
    // A pad opened for this process opens pad messages that failed before.
    connect(m_otp.get(), &OtpController::padUnlocked, this, &DhController::keysChanged);
}

// Defined here, where the types held by the unique pointers are complete.
DhController::~DhController() = default;

// Made on first use; later calls return the same object, which lives as long as the controller.
IncomingProcessing& DhController::incoming() {
    if (!m_incoming) m_incoming = std::make_unique<IncomingProcessing>(m_transport);
    return *m_incoming;
}

QString DhController::ownUserId() const {
    return m_client.userId();
}

void DhController::notifyReadable(const ordered_json& message) {
    Q_EMIT messageOpened(message);
}

// Operations copy the state, wait for the server or the disk and write the whole copy back. If two
// overlapped, the later save would drop the earlier one's change, so they share one chain.
template <typename T>
QCoro::Task<T> DhController::serial(std::function<QCoro::Task<T>(DhController&)> operation) {
    // The chain runs the operation only while this controller lives.
    return m_operations.run<T>([this, operation = std::move(operation)] { return operation(*this); });
}

// Edits are made on this copy, so an operation that fails midway leaves the state in memory as it
// was.
ordered_json DhController::copyState() const {
    return *m_state;
}

// Goes with the user id into both sealing and opening of a vault, so the two calls have to see the
// same values.
QString DhController::serverIdentity() const {
    return m_transport.identityOrigin();
}

// The cache is emptied before the signal, so a listener that decodes at once does not get a result
// or failure based on the old keys.
void DhController::keyStateChanged() {
    ++m_revision;
    m_opener->clear();
    Q_EMIT keysChanged();
}

// Stores first and replaces the state in memory afterwards: if storing fails, the exception leaves
// m_state and the cache untouched. next is passed without a move because it is still needed below.
QCoro::Task<void> DhController::save(ordered_json next) {
    QPointer<DhController> self(this);
    co_await m_client.saveModuleState(QString::fromLatin1(keys::kModule), next);
    if (!self) throw ClosedError();
    *m_state = std::move(next);
    keyStateChanged();
}

QCoro::Task<void> DhController::initialize() {
    return serial<void>([](DhController& self) { return self.initializeNow(); });
}

// Once the server is known to hold a key for this account, the flag is stored, so requiresDh()
// holds even on a device without a vault. A set flag ends the work early, and no code here clears
// it.
QCoro::Task<void> DhController::initializeNow() {
    QPointer<DhController> self(this);
    const auto published = co_await fetchKey(m_client.userId());
    if (!self) throw ClosedError();
    if (!published || dh_state::flag(*m_state, keys::kRequireDh)) co_return;
    ordered_json next = copyState();
    next[keys::kRequireDh] = true;
    co_await save(std::move(next));
}

// Returns nullopt when the user has no key on the server; a returned key has passed the checks on
// the answer and on the key itself.
QCoro::Task<std::optional<QString>> DhController::fetchKey(QString userId) {
    std::optional<ordered_json> answer;
    try {
        answer = co_await m_transport.publicKey(userId);
    } catch (const ApiException& e) {
        // Only 404 stands for "no key". If a 500 counted too, createNow() could go on to make a
        // new key although one is published.
        if (e.status() != 404) throw;
    }
    if (!answer) co_return std::nullopt;
    const auto publicKey = dh_state::text(*answer, keys::kAnswerPublicKey);
    // The answer must be about the requested user, and its fingerprint must match the one computed
    // from the key, so an answer for someone else or an altered key is refused.
    if (!publicKey || dh_state::text(*answer, keys::kAnswerUserId) != userId ||
        dh_state::text(*answer, keys::kAnswerFingerprint) != fingerprintOrEmpty(*publicKey)) {
        throw StateError(kKeyMismatch);
    }
    co_await validateDhPublicKey(*publicKey);
    co_return publicKey;
}

QCoro::Task<void> DhController::create(QString keyPassword) {
    return serial<void>([keyPassword](DhController& self) { return self.createNow(keyPassword); });
}

// Refuses when a vault exists here or a key is already on the server, since a new key would
// compete with it.
QCoro::Task<void> DhController::createNow(QString keyPassword) {
    QPointer<DhController> self(this);
    // Read before the first wait: sealing follows generate() without a check in between and so
    // must not need members.
    const QString server = serverIdentity();
    const QString own = m_client.userId();
    if (hasVault()) throw keysError(l10n::text("s143"));
    const auto published = co_await fetchKey(own);
    if (!self) throw ClosedError();
    if (published) throw keysError(l10n::text("s144"));
    DhIdentity identity = co_await DhIdentity::generate();
    ordered_json vault = co_await DhIdentity::seal(identity, keyPassword, server, own);
    if (!self) throw ClosedError();
    ordered_json next = copyState();
    next[keys::kVault] = std::move(vault);
    // The vault is stored before the key is published. If publishing fails, unlock() can publish
    // the saved key later; the other order could leave a published key whose private half was
    // never stored.
    co_await save(std::move(next));
    co_await publishAndAdopt(identity);
}

QCoro::Task<void> DhController::unlock(QString keyPassword) {
    return serial<void>([keyPassword](DhController& self) { return self.unlockNow(keyPassword); });
}

// Common last step of create, unlock and restore. The identity is taken over only after the server
// accepted the key, so a failed publish leaves m_identity as it was.
QCoro::Task<void> DhController::publishAndAdopt(DhIdentity identity) {
    QPointer<DhController> self(this);
    co_await m_transport.publishKey(identity.publicKey());
    if (!self) throw ClosedError();
    m_identity = identity;
    // m_identity is not part of the saved state, so save() has not announced this change; failures
    // cached while the key was locked are dropped here.
    keyStateChanged();
}

QCoro::Task<void> DhController::unlockNow(QString keyPassword) {
    QPointer<DhController> self(this);
    // A copy, since the opening waits and must not depend on m_state. Without a vault this line
    // throws.
    const ordered_json vault = requireObject(*m_state, keys::kVault);
    DhIdentity identity = co_await DhIdentity::open(vault, keyPassword, serverIdentity(), m_client.userId());
    if (!self) throw ClosedError();
    // Publishes on each unlock, which also completes a creation that stopped between saving and
    // publishing.
    co_await publishAndAdopt(identity);
}

QCoro::Task<void> DhController::restore(QString backupText, QString keyPassword) {
    return serial<void>(
        [backupText, keyPassword](DhController& self) { return self.restoreNow(backupText, keyPassword); });
}

// The checks run from local to remote, and nothing is stored until the backup has been opened with
// the password and compared with the server's key.
QCoro::Task<void> DhController::restoreNow(QString backupText, QString keyPassword) {
    QPointer<DhController> self(this);
    // A rotation resumed later would archive the restored vault and put its own in place.
    if (rotationPending()) throw keysError(l10n::text("dh_rotation_pending"));
    // Length and prefix are tested before the text is parsed.
    if (backupText.size() > dh_format::kBackupMaxLength || !backupText.startsWith(dh_format::kBackupPrefix)) {
        throw keysError(l10n::text("s145"));
    }
    ordered_json vault = dhVaultFromBackupText(backupText);
    DhIdentity identity = co_await DhIdentity::open(vault, keyPassword, serverIdentity(), m_client.userId());
    if (!self) throw ClosedError();
    const auto published = co_await fetchKey(m_client.userId());
    if (!self) throw ClosedError();
    // A backup of a key other than the published one is refused. With no published key the backup
    // is accepted and its key published at the end.
    if (published && *published != identity.publicKey()) throw keysError(l10n::text("s146"));

    ordered_json next = copyState();
    if (const ordered_json* previous = dh_state::object(next, keys::kVault)) {
        // The copy is needed because archive() may add a member to next, which can move the vault
        // that previous points to.
        const ordered_json old = *previous;
        // Restoring the key already in use archives nothing, so repeated restores do not pile up
        // entries.
        if (dh_state::text(old, dh_format::kVaultPublicKey) != identity.publicKey()) dh_state::archive(next, old);
    }
    next[keys::kVault] = std::move(vault);
    co_await save(std::move(next));
    co_await publishAndAdopt(identity);
}

QCoro::Task<void> DhController::rotate(QString accountPassword, QString keyPassword) {
    return serial<void>(
        [accountPassword, keyPassword](DhController& self) { return self.rotateNow(accountPassword, keyPassword); });
}

// Works in three steps: store the new key as pending, have the server switch, then make the
// pending vault the current one. A stop after the first step can be resumed by calling rotate()
// again or ended by cancelRotation().
QCoro::Task<void> DhController::rotateNow(QString accountPassword, QString keyPassword) {
    QPointer<DhController> self(this);
    const QString server = serverIdentity();
    const QString own = m_client.userId();
    if (m_client.document().outboxSize() > 0) throw keysError(l10n::text("dh_rotation_outbox"));

    std::optional<DhIdentity> identity;
    QString previousKey;
    ordered_json pending;
    if (const ordered_json* saved = dh_state::object(*m_state, keys::kPendingRotation)) {
        // Resume: the new key was made and saved before the server call failed.
        pending = *saved;
        // The key to replace comes from the saved entry and not from the server, which may already
        // hold the new one if only its answer was lost.
        previousKey = requireString(pending, keys::kPreviousKey);
        const ordered_json vault = requireObject(pending, keys::kVault);
        // The password has to be the one given when the rotation began, because the pending vault
        // was sealed with it.
        identity = co_await DhIdentity::open(vault, keyPassword, server, own);
        if (!self) throw ClosedError();
    } else {
        const auto published = co_await fetchKey(own);
        if (!self) throw ClosedError();
        // There is nothing to replace when no key is published; create() is the way to a first
        // key.
        if (!published) throw keysError(l10n::text("dh_rotation_missing"));
        identity = co_await DhIdentity::generate();
        ordered_json vault = co_await DhIdentity::seal(*identity, keyPassword, server, own);
        if (!self) throw ClosedError();
        previousKey = *published;
        pending = ordered_json{{keys::kPreviousKey, toStd(previousKey)}, {keys::kVault, std::move(vault)}};
        ordered_json next = copyState();
        next[keys::kPendingRotation] = pending;
        // Stored before the server is asked: if the server switched and the app then stopped, the
        // new private key would otherwise be lost.
        co_await save(std::move(next));
    }

    // A failure here leaves the pending entry in place for the next attempt.
    co_await m_transport.rotateKey(previousKey, identity->publicKey(), accountPassword);
    if (!self) throw ClosedError();
    // Copied anew, because the save above may have replaced the state. The old vault goes to the
    // archive, from where unlockHistory() can open it for earlier messages.
    ordered_json next = copyState();
    if (const ordered_json* previous = dh_state::object(next, keys::kVault)) {
        const ordered_json old = *previous;
        dh_state::archive(next, old);
    }
    next[keys::kVault] = pending.at(keys::kVault);
    // Dropping the pending entry and replacing the vault are stored in one save, so the stored
    // state shows the rotation either as open or as finished.
    next.erase(keys::kPendingRotation);
    co_await save(std::move(next));
    m_identity = identity;
    // save() has already announced the new vault, but before the identity was set. Openings cached
    // since then may rest on the former identity, so the cache is cleared again.
    keyStateChanged();
}

QCoro::Task<QString> DhController::cancelRotation() {
    return serial<QString>([](DhController& self) { return self.cancelRotationNow(); });
}

// Asks the server how the unfinished rotation ended and brings the local state in line. The
// returned text is the server's state, or "cancelled" without a request when nothing is pending.
QCoro::Task<QString> DhController::cancelRotationNow() {
    QPointer<DhController> self(this);
    const ordered_json* saved = dh_state::object(*m_state, keys::kPendingRotation);
    if (!saved) co_return QString::fromLatin1(keys::kCancelled);
    // The copy outlives the wait below, and newVault refers into it.
    const ordered_json pending = *saved;
    const QString previousKey = requireString(pending, keys::kPreviousKey);
    const ordered_json& newVault = requireObject(pending, keys::kVault);
    const QString newKey = requireString(newVault, dh_format::kVaultPublicKey);

    const ordered_json answer = co_await m_transport.cancelKeyRotation(previousKey, newKey);
    if (!self) throw ClosedError();
    const QString state = dh_state::text(answer, keys::kResolutionState).value_or(QString());
    const auto heldKey = dh_state::text(answer, keys::kResolutionPublicKey);
    const bool applied = state == QLatin1String(keys::kApplied);
    const bool cancelled = state == QLatin1String(keys::kCancelled);
    // The state must agree with the key the server names: "applied" needs the new key, "cancelled"
    // the previous one. With previous A and new B, "applied" with A is refused. "superseded" is
    // accepted without comparing the key.
    const bool valid = (applied && heldKey == newKey) || (cancelled && heldKey == previousKey) ||
                       state == QLatin1String(keys::kSuperseded);
    // Thrown before any edit, so the pending rotation stays and can be settled later.
    if (!valid) throw StateError(kInvalidResolution);

    ordered_json next = copyState();
    // An applied rotation is finished as in rotateNow(): the old vault is archived and the new one
    // becomes current.
    if (applied) {
        if (const ordered_json* previous = dh_state::object(next, keys::kVault)) {
            const ordered_json old = *previous;
            dh_state::archive(next, old);
        }
        next[keys::kVault] = newVault;
    } else {
        // The unused new vault is archived and not dropped, so a message sealed to its key can
        // still be opened through unlockHistory().
        dh_state::archive(next, newVault);
    }
    next.erase(keys::kPendingRotation);
    co_await save(std::move(next));
    // In the other outcomes the current vault is unchanged, so the unlocked identity still fits
    // it.
    if (applied) {
        // The new vault was sealed with a password this session may not know.
        m_identity.reset();
        keyStateChanged();
    }
    co_return state;
}

// Runs outside the chain, since it changes only the identities in memory and saves nothing. They
// are gone with the controller and have to be unlocked again.
QCoro::Task<void> DhController::unlockHistory(QString publicKey, QString keyPassword) {
    QPointer<DhController> self(this);
    std::optional<ordered_json> vault;
    for (const ordered_json& archived : archivedVaults()) {
        if (dh_state::text(archived, dh_format::kVaultPublicKey) == publicKey) {
            // Copied out, because the list belongs to a temporary that ends with the loop.
            vault = archived;
            break;
        }
    }
    if (!vault) throw StateError("Unknown archived key");
    DhIdentity identity = co_await DhIdentity::open(*vault, keyPassword, serverIdentity(), m_client.userId());
    if (!self) throw ClosedError();
    // Unlocking the same key again replaces its entry. The change notice then clears cached
    // "dh_old_history" failures, so those messages are tried again.
    m_archivedIdentities.insert_or_assign(publicKey, identity);
    keyStateChanged();
}

QCoro::Task<void> DhController::trust(QString peerId, QString publicKey) {
    return serial<void>([peerId, publicKey](DhController& self) { return self.trustNow(peerId, publicKey); });
}

// Pins a peer's key after the user compared it. It needs the own key unlocked and a peer other
// than the own user.
QCoro::Task<void> DhController::trustNow(QString peerId, QString publicKey) {
    QPointer<DhController> self(this);
    if (!m_identity || peerId.isEmpty() || peerId == m_client.userId()) throw keysError(l10n::text("s147"));
    co_await validateDhPublicKey(publicKey);
    if (!self) throw ClosedError();
    const auto published = co_await fetchKey(peerId);
    if (!self) throw ClosedError();
    // The server must still hold the very key the user compared. A peer without a published key
    // fails here too, as an empty result equals no key.
    if (published != publicKey) throw keysError(l10n::text("s149"));
    if (queuedDirectTo(m_client, peerId)) throw keysError(l10n::text("s150"));

    ordered_json next = copyState();
    const std::string peer = toStd(peerId);
    const auto old = pinnedKey(peerId);
    // The replaced key is kept so that the opener accepts older messages that name it. With A
    // pinned, trusting B gives the list [A]; trusting A again gives [A, B] with A pinned.
    if (old && *old != publicKey) {
        auto& previous = next[keys::kPreviousPeers];
        if (!previous.is_object()) previous = ordered_json::object();
        dh_state::appendUnique(previous, peer.c_str(), *old);
    }
    next[keys::kPeers][peer] = toStd(publicKey);
    // A pinned peer loses the permission for unsealed chats. The list is rebuilt without the peer,
    // which also removes duplicates of that id.
    if (auto cloud = next.find(keys::kCloudPeers); cloud != next.end() && cloud->is_array()) {
        ordered_json kept = ordered_json::array();
        for (const auto& id : *cloud) {
            if (!(id.is_string() && id.get_ref<const std::string&>() == peer)) kept.push_back(id);
        }
        *cloud = std::move(kept);
    }
    co_await save(std::move(next));
}

QCoro::Task<void> DhController::allowCloud(QString peerId) {
    return serial<void>([peerId](DhController& self) { return self.allowCloudNow(peerId); });
}

QCoro::Task<void> DhController::allowCloudNow(QString peerId) {
    QPointer<DhController> self(this);
    // Synchronising first lets canUseCloud() judge by the newest messages, as a sealed one may
    // have arrived from another device.
    co_await m_client.synchronize();
    if (!self) throw ClosedError();
    if (!canUseCloud(peerId)) throw keysError(l10n::text("s142"));
    ordered_json next = copyState();
    // Allowing the same peer twice leaves one entry.
    dh_state::appendUnique(next, keys::kCloudPeers, peerId);
    co_await save(std::move(next));
}

std::optional<QString> DhController::pinnedKey(const QString& peerId) const {
    return dh_state::pinnedKey(*m_state, peerId);
}

// A pinned key is the whole test; whether the own key is unlocked plays no part.
bool DhController::enabled(const QString& peerId) const {
    return pinnedKey(peerId).has_value();
}

std::optional<QString> DhController::ownPublic() const {
    return dh_state::ownPublic(*m_state);
}

// True for a locked vault as well, since only the stored state is read.
bool DhController::hasVault() const {
    return dh_state::object(*m_state, keys::kVault) != nullptr;
}

bool DhController::requiresDh() const {
    return hasVault() || dh_state::flag(*m_state, keys::kRequireDh);
}

bool DhController::rotationPending() const {
    return dh_state::object(*m_state, keys::kPendingRotation) != nullptr;
}

bool DhController::cloudAllowed(const QString& peerId) const {
    return dh_state::cloudAllowed(*m_state, peerId);
}

QStringList DhController::previousPeerKeys(const QString& peerId) const {
    return dh_state::previousPeerKeys(*m_state, peerId);
}

bool DhController::hasEncryptedHistory(const QString& peerId) const {
    return m_sealedHistory.has(peerId);
}

// A pinned key or sealed history demands sealing whatever the user allowed; the permission lifts
// only the account's general demand. With a vault and neither of the two, an allowed peer gives
// false and any other gives true.
bool DhController::requiresDhFor(const QString& peerId) const {
    return enabled(peerId) || hasEncryptedHistory(peerId) || (requiresDh() && !cloudAllowed(peerId));
}

// The conditions match requiresDhFor(): a permission is offered only where it would have an
// effect, and for a valid id other than the own.
bool DhController::canUseCloud(const QString& peerId) const {
    return isValidIdentifier(peerId) && peerId != m_client.userId() && !enabled(peerId) && !hasEncryptedHistory(peerId);
}

// Exports the vault in its sealed form, so the key need not be unlocked; restore() asks for the
// vault's password.
QString DhController::backup() const {
    const ordered_json* vault = dh_state::object(*m_state, keys::kVault);
    if (!vault) throw StateError("No key vault");
    return dhBackupText(*vault);
}

std::vector<ordered_json> DhController::archivedVaults() const {
    return dh_state::archivedVaults(*m_state);
}

std::optional<ChatMode> DhController::modeFor(const QString& chatId, const QString& peerId) {
    return m_modes.modeFor(chatId, peerId);
}

// Omitted keys fall back to the pinned peer key and the unlocked identity, as a send needs. The
// opener passes both, because a stored message may name older ones. It throws when either is still
// missing.
std::shared_ptr<DhTransform> DhController::transform(const QString& peerId, const QString& chatId,
                                                     std::optional<QString> peerKey,
                                                     std::optional<DhIdentity> identity) const {
    if (!peerKey) peerKey = pinnedKey(peerId);
    if (!identity) identity = m_identity;
    if (!peerKey || !identity) throw StateError("Missing DH key");
    return std::make_shared<DhTransform>(chatId, *identity, m_client.userId(), peerId, *peerKey);
}

std::shared_ptr<DhTransform> DhController::transformFor(const QString& peerId, const QString& chatId,
                                                        const QString& peerKey, const DhIdentity& identity) const {
    return transform(peerId, chatId, peerKey, identity);
}

// Decides how a send leaves: by pad, plain or sealed. Where sealing is demanded but not possible
// it throws and does not fall back to a plain pipeline.
QCoro::Task<MessagePipeline> DhController::outgoing(QString peerId, Preprocessors preprocessors, QString chatId) {
    QPointer<DhController> self(this);
    const auto mode = modeFor(chatId, peerId);
    if (mode == ChatMode::Otp) {
        try {
            co_return m_otp->outgoing(chatId, preprocessors);
        } catch (const std::exception&) {
            throw keysError(l10n::text("s154"));
        }
    }
    if (mode == ChatMode::Cloud) co_return MessagePipeline({.preprocessors = preprocessors});

    const auto pinned = pinnedKey(peerId);
    if (!pinned) {
        // Plain only when the chat has no mode and no rule demands sealing. Otherwise the missing
        // key is an error, worded by whether the chat's mode or the account's rules demand it.
        if (!mode && !requiresDhFor(peerId)) co_return MessagePipeline({.preprocessors = preprocessors});
        throw keysError(mode ? l10n::text("s155") : l10n::text("s156"));
    }
    if (!m_identity) throw keysError(l10n::text("s157"));
    // During a rotation the server may already hold the new key while ownPublic() still gives the
    // old one, so neither is certain to be right.
    if (rotationPending()) throw keysError(l10n::text("dh_rotation_pending"));

    // The server's copies of both keys must still be the ones sealed to; an
    // unreachable key server must not stop sealing to the pinned key.
    const auto own = ownPublic();
    try {
        const auto publishedOwn = co_await fetchKey(m_client.userId());
        if (!self) throw ClosedError();
        // fetchKey() gives nullopt for a 404, so a key that vanished from the server counts as
        // changed too and stops the send.
        if (publishedOwn != own) throw keysError(l10n::text("dh_own_changed"));
        const auto publishedPeer = co_await fetchKey(peerId);
        if (!self) throw ClosedError();
        // The peer's key differs from the pinned one, so the user is sent to compare and trust it
        // before anything is sealed.
        if (publishedPeer != pinned) throw DhError(l10n::text("dh_peer_changed"), DhError::Kind::Verify);
    } catch (const NetworkError&) {
        // No answer from the key server: the checks are skipped.
    } catch (const TimeoutError&) {
        // The same for an answer that did not come in time.
    }
    // Repeated after the handlers, since an exception from a wait jumps over the checks in the try
    // block and the controller may be gone by then.
    if (!self) throw ClosedError();
    // Besides offering the transform, the pipeline lists it as required, so sealing is a condition
    // of the send.
    co_return MessagePipeline({.outgoingTransforms = {transform(peerId, chatId)},
                               .preprocessors = preprocessors,
                               .requiredOutgoingTransforms = {dh_format::kTransformId}});
}

QCoro::Task<QString> DhController::decode(ordered_json message) {
    return m_opener->decode(std::move(message));
}

// Opens past the cache and without messageOpened, so looking at a message does not report it as
// read.
QCoro::Task<QString> DhController::inspectText(ordered_json message) {
    return m_opener->open(std::move(message), {.notifyReadable = false});
}

// As inspectText(), but content that is no file descriptor fails with s171.
QCoro::Task<QString> DhController::inspectFile(ordered_json message) {
    return m_opener->open(std::move(message), {.file = true, .notifyReadable = false});
}

QCoro::Task<QString> DhController::decodeFile(ordered_json message) {
    return m_sealing->decodeFile(std::move(message));
}

QCoro::Task<QString> DhController::decodeVoice(ordered_json message) {
    return m_sealing->decodeVoice(std::move(message));
}

// The arguments are moved into parameters taken by value, so the sealing coroutine keeps its own
// data after this call returns.
QCoro::Task<ordered_json> DhController::encodeCall(QString chatId, QString peerId, QString callId, QString signalType,
                                                   QString sdp) {
    return m_sealing->encodeCall(std::move(chatId), std::move(peerId), std::move(callId), std::move(signalType),
                                 std::move(sdp));
}

QCoro::Task<QString> DhController::decodeCall(QString chatId, QString peerId, QString callId, QString signalType,
                                              ordered_json envelope) {
    return m_sealing->decodeCall(std::move(chatId), std::move(peerId), std::move(callId), std::move(signalType),
                                 std::move(envelope));
}

}  // namespace tarvo
