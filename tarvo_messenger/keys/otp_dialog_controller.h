#pragma once

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarvo {

class OtpController;

// One pad shared with the peer, as the list shows it.
struct OtpPadRow {
    QString padId;
    // The pad's label, a middle dot and its id.
    QString title;
    qint64 rows = 0;
    // The conversation seals with this pad.
    bool selected = false;
    bool unlocked = false;
    // Arguments of "s136" once a status query answered: remaining, used, writer text.
    std::optional<QStringList> status;
    // Arguments of "s137" for the rows the peer writes: unused, received,
    // next row, missing below it, the gaps.
    QStringList statistics;

    bool operator==(const OtpPadRow&) const = default;
};

struct OtpDialogState {
    bool busy = false;
    // Localised error line.
    std::optional<QString> error;
    // The stored pad chosen for unlocking.
    std::optional<QString> unlockPadId;
    // Path of the pad file chosen for import.
    std::optional<QString> padFile;

    // Worked out on every change from the pad controller.
    // The password form is shown (unlockPadId or padFile set), else the list.
    bool formMode = false;
    // The form's subject: the file's name or the pad's title.
    QString subject;
    // Localisation key of the bottom action, none in list mode.
    std::optional<QString> actionKey;
    QList<OtpPadRow> pads;

    bool operator==(const OtpDialogState&) const = default;
};

// The rules of the one-time-pad dialog for one conversation: the pads shared
// with the peer, import, unlock, select, status and lock. The pad controller
// owns all pad state; this keeps no pad material, and the password and the
// file's bytes are wiped after use.
class OtpDialogController : public QObject {
    Q_OBJECT
public:
    // Picks one file to import: its path, or none when the user cancelled.
    using FileChooser = std::function<QCoro::Task<std::optional<QString>>()>;

    // Pad files larger than this many bytes (46 MiB) are refused.
    static constexpr qint64 kMaxPadFileBytes = 48234496;

    OtpDialogController(OtpController& pads, QString chatId, QString peerId, FileChooser chooser,
                        QObject* parent = nullptr);

    const OtpDialogState& state() const { return m_state; }

    // Localisation key of the password's error, none when valid: any
    // non-empty password unlocks, an import needs 12 code points.
    std::optional<QString> passwordError(const QString& text) const;

    // List mode: back closes; password form: back to the list.
    void back();
    void openUnlock(QString padId);
    // Forgets every unlocked pad; no password, no confirmation.
    void lock();
    // Re-reads the pad controller.
    void refresh();

    // The operations; each never fails (the error line tells) and does
    // nothing while busy. Coroutines: may resume after the controller is gone.
    QCoro::Task<void> pickPadFile();
    // The form's action: unlocks the chosen pad or imports the chosen file.
    QCoro::Task<void> submit(QString password);
    QCoro::Task<void> select(QString padId);
    QCoro::Task<void> refreshStatus(QString padId);

Q_SIGNALS:
    void stateChanged(const OtpDialogState& state);
    // The typed password is to be cleared.
    void passwordCleared();
    // Also when the pad controller went away.
    void closeRequested();

private:
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> operation);
    QCoro::Task<void> pickNow();
    QCoro::Task<void> submitNow(QString password);
    void showList();
    void publish();

    OtpController& m_pads;
    // The pad controller goes with its account (sign-out); then nothing is read.
    QPointer<OtpController> m_padsAlive;
    QString m_chatId;
    QString m_peerId;
    FileChooser m_chooser;
    OtpDialogState m_state;
};

}  // namespace tarvo
