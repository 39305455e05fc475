#pragma once

#include <QCoroFwd>
#include <QDialog>
#include <QString>
#include <QWidget>

#include "tarvo_messenger/safety/legal_page.h"
#include "tarvo_messenger/safety/safety_controllers.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tarvo {

class ApiTransport;
struct DeleteAccountState;
struct ReportState;
struct SafetySettingsState;

// The safety page: the legal page, the support note, the blocked users with
// unblocking, and the request to delete the account. Loads the blocked users
// once when made.
class SafetySettings : public QWidget {
    Q_OBJECT
public:
    SafetySettings(ApiTransport& transport, UrlOpener openUrl, QWidget* parent = nullptr);

    SafetySettingsController& controller() const { return *m_controller; }

Q_SIGNALS:
    // The page is done: true once the server accepted the account's deletion.
    void closeRequested(bool deletionPending);

private:
    void render(const SafetySettingsState& state);
    QCoro::Task<void> deleteAccount();
    QCoro::Task<void> openLegal();

    ApiTransport& m_transport;
    UrlOpener m_openUrl;
    SafetySettingsController* m_controller;
    QLabel* m_error = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QPushButton* m_delete = nullptr;
};

// Asks the server to delete the account; accepted once it is pending. Refuses
// to close while its request runs.
class DeleteAccountDialog : public QDialog {
    Q_OBJECT
public:
    DeleteAccountDialog(ApiTransport& transport, QWidget* parent = nullptr);

    DeleteAccountController& controller() const { return *m_controller; }
    void reject() override;

private:
    void render(const DeleteAccountState& state);
    void submit();

    DeleteAccountController* m_controller;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_confirm = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_submit = nullptr;
};

// A report about a user, a message or a bot's processing result, with a
// reason. Refuses to close while its request runs.
class ReportDialog : public QDialog {
    Q_OBJECT
public:
    ReportDialog(ApiTransport& transport, ReportTarget target, QWidget* parent = nullptr);

    ReportController& controller() const { return *m_controller; }
    void reject() override;

private:
    void render(const ReportState& state);
    void limitReason();

    ReportController* m_controller;
    QPlainTextEdit* m_reason = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_submit = nullptr;
};

// Most characters of a report's reason.
inline constexpr int kMaxReportReason = 2000;

// Shows the deletion dialog; true once the deletion is pending.
QCoro::Task<bool> showDeleteAccount(QWidget* context, ApiTransport& transport);
// Shows the report dialog over context and completes when it has closed;
// it sends the report and shows its own errors. Never fails.
QCoro::Task<void> reportContent(QWidget* context, ApiTransport& transport, ReportTarget target);
// Asks to block userId, then blocks and tells in a short notice
// ("safety_blocked" or "safety_failed"). Never fails.
QCoro::Task<void> blockUser(QWidget* context, ApiTransport& transport, QString userId);
// The block confirmation alone; true only for a clear yes.
QCoro::Task<bool> confirmBlock(QWidget* context, QString userId);

}  // namespace tarvo
