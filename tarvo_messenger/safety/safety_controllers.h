#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

class ApiTransport;

// What a report is about; absent ids are left out of the body.
struct ReportTarget {
    // A server-side bot's doing (a bot's message or processing result).
    bool ai = false;
    std::optional<QString> messageId;
    std::optional<QString> processingId;
    std::optional<QString> userId;
};

// "report-" and the microseconds since the Unix epoch of now.
QString clientReportId(std::chrono::system_clock::time_point now);
// The report body in its key order; the reason is sent trimmed.
nlohmann::ordered_json reportBody(const QString& clientReportId, const ReportTarget& target, const QString& reason);

// POST the block of userId; the server's failure passes on.
QCoro::Task<void> postBlock(ApiTransport& transport, QString userId);

struct ReportState {
    bool busy = false;
    // Localisation key of the error line.
    std::optional<QString> error;
    bool operator==(const ReportState&) const = default;
};

// One report dialog: its client report id is made once, so every retry from
// the same dialog names the same report.
class ReportController : public QObject {
    Q_OBJECT
public:
    ReportController(ApiTransport& transport, ReportTarget target, std::chrono::system_clock::time_point now,
                     QObject* parent = nullptr);

    const ReportState& state() const { return m_state; }
    const ReportTarget& target() const { return m_target; }
    const QString& reportId() const { return m_reportId; }
    // Sends the report; a blank reason sends nothing. Never fails; ignored
    // while busy. Coroutine: may resume after the controller is gone.
    QCoro::Task<void> submit(QString reason);

Q_SIGNALS:
    void stateChanged(const ReportState& state);
    // The server took the report; busy stays on until the dialog is gone.
    void sent();

private:
    ApiTransport& m_transport;
    ReportTarget m_target;
    QString m_reportId;
    ReportState m_state;
};

struct SafetySettingsState {
    // The blocked users' ids in the server's order; none before the first load.
    std::optional<QStringList> blocks;
    std::optional<QString> error;
    bool busy = false;
    bool operator==(const SafetySettingsState&) const = default;
};

// The safety page's list of blocked users.
class SafetySettingsController : public QObject {
    Q_OBJECT
public:
    explicit SafetySettingsController(ApiTransport& transport, QObject* parent = nullptr);

    const SafetySettingsState& state() const { return m_state; }
    // Never fails: a failure keeps the list and shows "safety_failed".
    QCoro::Task<void> load();
    // Unblocks, then loads again; ignored while busy. Never fails.
    QCoro::Task<void> unblock(QString userId);

Q_SIGNALS:
    void stateChanged(const SafetySettingsState& state);

private:
    void publish();

    ApiTransport& m_transport;
    SafetySettingsState m_state;
};

struct DeleteAccountState {
    bool confirmed = false;
    bool busy = false;
    std::optional<QString> error;
    bool canSubmit() const { return confirmed && !busy; }
    bool operator==(const DeleteAccountState&) const = default;
};

// Asks the server to delete the account. Nothing local is deleted: the
// server marks the account, and the caller signs out on accepted().
class DeleteAccountController : public QObject {
    Q_OBJECT
public:
    explicit DeleteAccountController(ApiTransport& transport, QObject* parent = nullptr);

    const DeleteAccountState& state() const { return m_state; }
    void setConfirmed(bool confirmed);
    // Sends the password exactly as typed (wiped after); only a reply with
    // "status" "pending" counts. Never fails; ignored unless canSubmit.
    QCoro::Task<void> submit(QString password);

Q_SIGNALS:
    void stateChanged(const DeleteAccountState& state);
    // The request ended (either way): the password input is to be emptied.
    void passwordSpent();
    // The deletion is pending on the server.
    void accepted();

private:
    void publish();

    ApiTransport& m_transport;
    DeleteAccountState m_state;
};

}  // namespace tarvo
