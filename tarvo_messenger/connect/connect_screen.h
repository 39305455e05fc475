#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "tarvo_messenger/connect/connect_controller.h"
#include "tarvo_messenger/connect/connect_environment.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tarvo {

struct SignedInAccount;

// The sign-in screen: the restoring view while a saved login is restored, else
// the form with its three modes (log in, register, access token). Draws the
// controller's state and forwards input; the rules are the controller's.
class ConnectScreen : public QWidget, private ConnectPrompts {
    Q_OBJECT
public:
    // notice: a localisation key shown as the error line at first (e.g. "s028"
    // after the chat screen ended an expired session).
    ConnectScreen(ConnectEnvironment env, bool autoRestore, std::optional<QString> notice, QWidget* parent = nullptr);
    ~ConnectScreen() override;

    ConnectController& controller() const { return *m_controller; }

Q_SIGNALS:
    void signedIn(std::shared_ptr<SignedInAccount> account);

protected:
    // The heading follows the presentation of the scope the screen is put in.
    bool event(QEvent* event) override;

private:
    struct Field {
        QWidget* box = nullptr;
        QLabel* label = nullptr;
        QLineEdit* edit = nullptr;
        QLabel* hint = nullptr;
    };

    QWidget* buildRestoringView();
    QWidget* buildForm();
    Field addField(const QString& name, bool secret);
    void render(const ConnectState& state);

    QCoro::Task<bool> askSafetyConsent(std::shared_ptr<ApiTransport> transport, QString version,
                                       bool registration) override;
    QCoro::Task<void> showAccountLinkRequest(std::shared_ptr<ApiTransport> transport, QString identifier,
                                             QString purpose) override;

    ConnectEnvironment m_environment;
    ConnectController* m_controller = nullptr;
    int m_secretsCleared = 0;

    QStackedWidget* m_pages = nullptr;
    QLabel* m_restoringText = nullptr;
    QProgressBar* m_restoringProgress = nullptr;
    QLabel* m_restoringError = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_showForm = nullptr;

    QWidget* m_formColumn = nullptr;
    QLabel* m_heading = nullptr;
    QWidget* m_language = nullptr;
    QButtonGroup* m_modes = nullptr;
    QButtonGroup* m_kinds = nullptr;
    QWidget* m_kindRow = nullptr;
    Field m_server;
    Field m_token;
    Field m_identifier;
    Field m_password;
    Field m_confirmation;
    QPushButton* m_forgot = nullptr;
    QPushButton* m_resend = nullptr;
    QCheckBox* m_remember = nullptr;
    QPushButton* m_submit = nullptr;
    QLabel* m_error = nullptr;
};

}  // namespace tarvo
