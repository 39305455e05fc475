#pragma once

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "message_pipeline/async/guarded_chain.h"
#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tarvo_messenger/dh/chat_modes.h"
#include "tarvo_messenger/dh/dh_opening_keys.h"
#include "tarvo_messenger/dh/sealed_history.h"

namespace tarvo {

class ApiTransport;
class DhAttachmentSealing;
class DhMessageOpener;
class DhTransform;
class IncomingProcessing;
class OtpController;
class ReliableClient;

// The per-account owner of all Diffie-Hellman key state: the own key vault
// and its unlocked identity, archived older identities, the keys pinned for
// peers, the peers allowed unsealed messages and an unfinished key rotation.
// Keeps that state as module "vex-dh-p256" (dh_keys.h), applies it to the
// chat modes (sending pipelines, opening stored messages) and holds the
// account's one-time-pad controller. Made once per signed-in account.
//
// The operations that change the key state run one at a time in the
// controller's own chain, so two of them never overwrite each other's save.
// Every key-state change raises revision() and empties the decode cache.
// Coroutines fail with ClosedError when the controller is gone before they
// finish.
class DhController : public QObject, public DhOpeningKeys {
    Q_OBJECT

public:
    using Preprocessors = QList<std::shared_ptr<MessagePreprocessor>>;

    // Reads the module. Throws StateError("Invalid DH state") unless it is
    // empty or has "version" 1 and a "peers" object.
    DhController(ReliableClient& client, ApiTransport& transport, QObject* parent = nullptr);
    ~DhController() override;

    OtpController& otp() const override { return *m_otp; }
    ReliableClient& client() const { return m_client; }
    ApiTransport& transport() const { return m_transport; }
    // The account's processing results of incoming messages, made on first use.
    IncomingProcessing& incoming();

    // The unlocked own identity; empty while the vault is locked or absent.
    const std::optional<DhIdentity>& identity() const override { return m_identity; }
    // Identities opened from archived vaults by public key text; only grows.
    const std::map<QString, DhIdentity>& archivedIdentities() const override { return m_archivedIdentities; }
    // Grows with every change of key state; caches compare it.
    qint64 revision() const { return m_revision; }

    // Called once after sign-in: remembers that the server holds a published
    // own key ("require_dh"). The key look-up's failure passes on.
    QCoro::Task<void> initialize();
    // The user's published key, nullopt when the server has none (404).
    // Throws StateError("Key response mismatch") for an answer about another
    // user or with a wrong fingerprint; the key check's or request's failure.
    QCoro::Task<std::optional<QString>> fetchKey(QString userId);

    // The account's first key: sealed with keyPassword, saved, published.
    // DhError s143 (a vault exists), s144 (the server holds a key).
    QCoro::Task<void> create(QString keyPassword);
    // Opens the vault and publishes its key again. A wrong password fails in
    // the vault and changes nothing.
    QCoro::Task<void> unlock(QString keyPassword);
    // Installs the vault of a backup text. DhError dh_rotation_pending, s145
    // (too long, no prefix), s146 (the server holds another key); the
    // decoding and vault failures pass on.
    QCoro::Task<void> restore(QString backupText, QString keyPassword);
    // Replaces the published key in two phases; called again after a failed
    // second phase it resumes with the saved new vault. DhError
    // dh_rotation_outbox, dh_rotation_missing; the server's refusal passes on
    // and keeps the rotation pending.
    QCoro::Task<void> rotate(QString accountPassword, QString keyPassword);
    // Asks the server how an unfinished rotation ended: "applied" (the new
    // vault becomes current, locked), "cancelled" or "superseded" (the new
    // vault is archived); "cancelled" at once when none is pending.
    // Throws StateError("Invalid rotation resolution").
    QCoro::Task<QString> cancelRotation();
    // Opens an archived vault so that history sealed to it can be read.
    // Throws StateError("Unknown archived key") when none has that key.
    QCoro::Task<void> unlockHistory(QString publicKey, QString keyPassword);

    // Pins publicKey for the peer after the server confirmed it. DhError
    // s147 (locked, own or empty id), s149 (the server holds another key),
    // s150 (queued direct messages to the peer).
    QCoro::Task<void> trust(QString peerId, QString publicKey);
    // Allows unsealed direct messages with the peer, checked after a
    // synchronisation. DhError s142.
    QCoro::Task<void> allowCloud(QString peerId);

    std::optional<QString> pinnedKey(const QString& peerId) const override;
    bool enabled(const QString& peerId) const override;
    std::optional<QString> ownPublic() const override;
    bool hasVault() const;
    // A vault exists or the server was seen to hold an own key.
    bool requiresDh() const;
    bool rotationPending() const;
    bool cloudAllowed(const QString& peerId) const;
    // Keys pinned for the peer before the current one.
    QStringList previousPeerKeys(const QString& peerId) const override;
    // Some stored message or queued send without chat id between the user and
    // the peer is sealed; the messages are scanned once per client revision.
    bool hasEncryptedHistory(const QString& peerId) const override;
    bool requiresDhFor(const QString& peerId) const;
    bool canUseCloud(const QString& peerId) const;
    // The backup text of the current vault. Throws StateError("No key vault").
    QString backup() const;
    // Earlier own vaults, newest first, one per key, without the current one.
    std::vector<nlohmann::ordered_json> archivedVaults() const;

    // The chat's mode; see ChatModes::modeFor.
    std::optional<ChatMode> modeFor(const QString& chatId, const QString& peerId) override;
    // The pipeline to send to peerId in chatId (empty for a direct
    // conversation without chat id) with; DhError when the keys are not
    // ready. An unreachable key server skips the check of the server's keys.
    QCoro::Task<MessagePipeline> outgoing(QString peerId, Preprocessors preprocessors, QString chatId);
    // The display text of a stored message; shared and cached per message
    // until the key state changes (a failure too). Emits messageOpened when
    // the message is actually opened. Throws DhError, or the error of a
    // malformed message.
    QCoro::Task<QString> decode(nlohmann::ordered_json message);
    // The text of a message, opened anew without notification.
    QCoro::Task<QString> inspectText(nlohmann::ordered_json message);
    // The file descriptor text of a message, opened anew without notification.
    QCoro::Task<QString> inspectFile(nlohmann::ordered_json message);

    // Attachments and calls (DhAttachmentSealing).
    // The file descriptor text of a message; cached like decode, under its
    // own key. DhError s171 when the content is no file descriptor.
    QCoro::Task<QString> decodeFile(nlohmann::ordered_json message);
    // The voice descriptor text of a message, opened anew each time.
    QCoro::Task<QString> decodeVoice(nlohmann::ordered_json message);
    // The envelope (JSON form) of one call signal, sealed as a message of the
    // chat would be. DhError s158 unless the chat is "cloud" or "dh"; the
    // errors of modeFor and outgoing pass on.
    QCoro::Task<nlohmann::ordered_json> encodeCall(QString chatId, QString peerId, QString callId, QString signalType,
                                                   QString sdp);
    // The description of a received call signal. DhError s159 (not a call
    // payload), s160 (keys missing), s161 (not sealed with the DH transform
    // alone), s162 (neither "dh" nor a plain "cloud" signal), s163 (opening
    // failed or the description is not acceptable).
    QCoro::Task<QString> decodeCall(QString chatId, QString peerId, QString callId, QString signalType,
                                    nlohmann::ordered_json envelope);

Q_SIGNALS:
    // A stored message was opened by decode() (not by the inspect calls).
    void messageOpened(const nlohmann::ordered_json& message);
    // The key state changed or a pad was unlocked: messages that failed to
    // open may open now. Raised inside the operation that changed it, so
    // listeners that open messages again should do so from the event loop.
    void keysChanged();

private:
    template <typename T>
    QCoro::Task<T> serial(std::function<QCoro::Task<T>(DhController&)> operation);
    QCoro::Task<void> save(nlohmann::ordered_json next);
    void keyStateChanged();
    nlohmann::ordered_json copyState() const;
    QString serverIdentity() const;
    QString ownUserId() const override;
    void notifyReadable(const nlohmann::ordered_json& message) override;
    // Chat id -> chat record of the directory, cached per client revision.
    const nlohmann::ordered_json& chatRecords() override { return m_modes.records(); }
    std::shared_ptr<DhTransform> transformFor(const QString& peerId, const QString& chatId, const QString& peerKey,
                                              const DhIdentity& identity) const override;
    // Seals to peerKey (default: the pinned key) with identity (default: the
    // unlocked one). Throws StateError("Missing DH key") when either is absent.
    std::shared_ptr<DhTransform> transform(const QString& peerId, const QString& chatId,
                                           std::optional<QString> peerKey = std::nullopt,
                                           std::optional<DhIdentity> identity = std::nullopt) const;

    QCoro::Task<void> initializeNow();
    QCoro::Task<void> createNow(QString keyPassword);
    // Publishes identity's key, then makes it the current identity.
    QCoro::Task<void> publishAndAdopt(DhIdentity identity);
    QCoro::Task<void> unlockNow(QString keyPassword);
    QCoro::Task<void> restoreNow(QString backupText, QString keyPassword);
    QCoro::Task<void> rotateNow(QString accountPassword, QString keyPassword);
    QCoro::Task<QString> cancelRotationNow();
    QCoro::Task<void> trustNow(QString peerId, QString publicKey);
    QCoro::Task<void> allowCloudNow(QString peerId);

    std::unique_ptr<OtpController> m_otp;
    ReliableClient& m_client;
    ApiTransport& m_transport;
    std::unique_ptr<IncomingProcessing> m_incoming;
    std::unique_ptr<nlohmann::ordered_json> m_state;
    std::optional<DhIdentity> m_identity;
    std::map<QString, DhIdentity> m_archivedIdentities;
    std::unique_ptr<DhMessageOpener> m_opener;  // holds the decode cache
    std::unique_ptr<DhAttachmentSealing> m_sealing;
    SealedHistory m_sealedHistory;
    qint64 m_revision = 0;
    ChatModes m_modes;  // holds the per-revision cache of chat records
    GuardedChain m_operations{this};
};

}  // namespace tarvo
