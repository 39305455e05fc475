#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "tarvo_messenger/connect/connect_environment.h"
#include "tarvo_messenger/connect/connect_state.h"
#include "tarvo_messenger/session/saved_session.h"

namespace tarvo {

class ApiTransport;
class ServerPreferences;
class SessionStore;
struct SignedInAccount;

// The dialogs the sign-in opens; the screen implements them.
class ConnectPrompts {
public:
    virtual ~ConnectPrompts() = default;
    // The consent dialog for version of the terms; false when declined or when
    // the screen is gone. At registration the dialog posts nothing.
    virtual QCoro::Task<bool> askSafetyConsent(std::shared_ptr<ApiTransport> transport, QString version,
                                               bool registration) = 0;
    // The account-link request view; completes when it is closed.
    virtual QCoro::Task<void> showAccountLinkRequest(std::shared_ptr<ApiTransport> transport, QString identifier,
                                                     QString purpose) = 0;
};

// The localisation key for a failed sign-in (first match wins).
// usernameRegistration: register mode with login kind "username".
QString connectErrorKey(const std::exception_ptr& failure, bool usernameRegistration);

// The sign-in screen's state and every rule of the sign-in: restoring a saved
// login, logging in, registering (with the safety consent), accepting a token,
// checking the account, opening its storage, loading its client and key
// controller, and saving or clearing the saved login. Everything an attempt
// opens is closed again when it fails or the screen goes; nothing is saved then.
class ConnectController : public QObject {
    Q_OBJECT
public:
    // prompts must outlive the controller (the screen owns both).
    ConnectController(ConnectEnvironment environment, bool autoRestore, std::optional<QString> notice,
                      ConnectPrompts& prompts, QObject* parent = nullptr);
    ~ConnectController() override;

    const ConnectState& state() const { return m_state; }

    // Reads the saved server address, then restores when asked. Call once.
    void start();

    void setServer(QString text);
    void setIdentifier(QString text);
    void setToken(QString text);
    void setPassword(QString text);
    void setConfirmation(QString text);
    void setRemember(bool remember);
    void chooseMode(ConnectMode mode);
    // Kinds the server does not offer are ignored.
    void chooseLoginKind(QString kind);
    void submit();
    // Enter in field: submits where the form's rules say so.
    void submitFrom(ConnectField field);
    // The restoring view's retry.
    void retryRestore();
    // The restoring view's way to the form.
    void showForm();
    // purpose: "reset" or "verify".
    void requestAccountLink(QString purpose);

    // The steps as coroutines, for tests; each may resume after the
    // controller is gone and then ends quietly.
    QCoro::Task<void> initializeServer();
    QCoro::Task<void> restore();
    QCoro::Task<void> connect(std::optional<SavedSession> resume = std::nullopt);
    QCoro::Task<void> loadAccountOptions();
    QCoro::Task<void> openAccountLinkRequest(QString purpose);

Q_SIGNALS:
    void stateChanged(const ConnectState& state);
    // The account is ready; the screen is replaced by the chat screen.
    void signedIn(std::shared_ptr<SignedInAccount> account);

private:
    void publish();
    void setError(QString key);
    void clearSecrets();

    ConnectEnvironment m_environment;
    bool m_autoRestore;
    ConnectPrompts& m_prompts;
    std::shared_ptr<SessionStore> m_sessions;
    std::shared_ptr<ServerPreferences> m_serverPreferences;
    ConnectState m_state;
    QString m_token;
    QString m_password;
    QString m_confirmation;
    // The registration options request in flight; closed when the screen
    // goes or asks again, so no request outlives its reader.
    std::shared_ptr<ApiTransport> m_optionsTransport;
};

}  // namespace tarvo
