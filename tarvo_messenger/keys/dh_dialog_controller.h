#pragma once

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace tarvo {

class DhController;

// The steps of the key dialog; home is the hub.
enum class DhStep { Home, Unlock, Create, Restore, Rotate, Verify, Backup, History, Success };

// The buttons a step's body may show, each with its one label.
enum class DhButton {
    Unlock,          // "s295": go unlock
    Create,          // "s294": go create
    Restore,         // "s297": go restore
    VerifyPeer,      // "s303": go verify and fetch the peer's key
    FetchPeer,       // "s303" on the verify step: fetch again
    Backup,          // "s299": go backup
    Rotate,          // "dh_rotate_title": go rotate
    CancelRotation,  // "key_cancel_rotation"
    History,         // "key_history": go history
    AllowCloud,      // "s288": allow unsealed chats with the peer (asks first)
};

// The text inputs a step's body may show.
enum class DhField {
    AccountPassword,  // the login password (rotation)
    Backup,           // the backup text being restored
    Password,         // the key password
    Confirmation,     // the new key password again
};

struct DhDialogState {
    DhStep step = DhStep::Home;
    bool busy = false;
    // The verify step's box: fingerprints were compared.
    bool compared = false;
    // The rotate step's box: losing readable history is accepted.
    bool lossAccepted = false;
    // Localised error line.
    std::optional<QString> error;
    // The peer's key fetched last, 130 lower-case hex.
    std::optional<QString> peerKey;
    // The archived public key chosen on the history step.
    std::optional<QString> historyKey;

    // What the step shows, worked out from the key controller on every change.
    bool rotationPending = false;
    QString ownUserId;
    // The own user id line is shown.
    bool showOwnId = false;
    std::optional<QString> ownFingerprint;
    std::optional<QString> peerFingerprint;
    // A different key is pinned for the peer than the one fetched.
    bool peerChanged = false;
    QList<DhButton> buttons;
    QList<DhField> fields;
    // The check box of the step (rotate, or verify with a fetched key).
    bool showCheckBox = false;
    // The archived keys (public key, fingerprint), newest first.
    QList<std::pair<QString, QString>> historyKeys;
    // Localisation key of the bottom action, none = no action.
    std::optional<QString> actionKey;
    bool actionEnabled = false;

    bool operator==(const DhDialogState&) const = default;
};

// The rules of the Diffie-Hellman key dialog: steps, buttons and the key
// operations with their error lines. Holds no key material: typed texts come
// in per operation and are wiped once it ends. busy is the only guard: while
// it is set no operation starts and no step changes.
class DhDialogController : public QObject {
    Q_OBJECT
public:
    // initialAction: "keys", "history" or "verify" (see DhError::Kind).
    DhDialogController(DhController& keys, QString peerId, bool noChat, QString initialAction,
                       QObject* parent = nullptr);

    const DhDialogState& state() const { return m_state; }
    const QString& peerId() const { return m_peerId; }

    // Field rules: localisation keys of the error, none when valid.
    // strong: a new password (12 code points); confirmOf: must equal it.
    static std::optional<QString> secretError(const QString& text, bool strong,
                                              const std::optional<QString>& confirmOf = std::nullopt);
    // The backup text as typed must begin with the backup prefix.
    static std::optional<QString> backupError(const QString& text);

    // The backup text of the current vault (none without one), shown on the
    // backup step for copying; read on demand, never kept.
    std::optional<QString> backupText() const;

    // Step changes; nothing while busy.
    void go(DhStep step);
    // Home closes the dialog, any other step goes home.
    void back();
    void setCompared(bool compared);
    void setLossAccepted(bool accepted);
    void selectHistoryKey(QString publicKey);
    // Re-reads the key controller (after a change made elsewhere).
    void refresh();

    // The operations; each never fails (the error line tells) and does
    // nothing while busy. Coroutines: may resume after the controller is gone.
    QCoro::Task<void> unlock(QString password);
    QCoro::Task<void> create(QString password);
    QCoro::Task<void> restore(QString backup, QString password);
    QCoro::Task<void> rotate(QString accountPassword, QString password);
    QCoro::Task<void> unlockHistory(QString password);
    // Goes verify, then fetches the peer's key.
    QCoro::Task<void> verifyPeer();
    QCoro::Task<void> fetchPeer();
    QCoro::Task<void> trust();
    QCoro::Task<void> cancelPending();
    // Only after the user confirmed.
    QCoro::Task<void> allowCloud();

Q_SIGNALS:
    void stateChanged(const DhDialogState& state);
    // A new step: the typed passwords are cleared and the body goes to the top.
    void stepEntered();
    // The restored backup text is no longer needed.
    void backupConsumed();
    // An operation failed; the body goes to the top to show the error line.
    void failed();
    // Also when the key controller went away.
    void closeRequested();

private:
    // Enters step without the busy check (operations move on while busy).
    void enter(DhStep step);
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> operation);
    QCoro::Task<void> unlockNow(QString password);
    QCoro::Task<void> createNow(QString password);
    QCoro::Task<void> restoreNow(QString backup, QString password);
    QCoro::Task<void> rotateNow(QString accountPassword, QString password);
    QCoro::Task<void> unlockHistoryNow(QString publicKey, QString password);
    QCoro::Task<void> fetchPeerNow();
    QCoro::Task<void> trustNow(QString publicKey);
    QCoro::Task<void> cancelPendingNow();
    QCoro::Task<void> allowCloudNow();
    void publish();

    DhController& m_keys;
    // The account's key controller may go first (sign-out); then nothing is read.
    QPointer<DhController> m_keysAlive;
    QString m_peerId;
    bool m_noChat;
    DhDialogState m_state;
};

}  // namespace tarvo
