#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tarvo {

class ApiTransport;

struct AccountLinkState {
    // The contact to send the link to.
    QString address;
    bool busy = false;
    // The server accepted the request.
    bool sent = false;
    // Localisation key of the error line.
    std::optional<QString> error;

    bool operator==(const AccountLinkState&) const = default;
};

// Asks the server to send a password-reset link ("reset") or a new
// verification link ("verify") to an e-mail address or phone number.
class AccountLinkController : public QObject {
    Q_OBJECT
public:
    // transport: unauthenticated, on the sign-in form's server; the caller
    // closes it after the view is closed.
    AccountLinkController(std::shared_ptr<ApiTransport> transport, QString identifier, QString purpose,
                          QObject* parent = nullptr);

    const AccountLinkState& state() const { return m_state; }
    const QString& purpose() const { return m_purpose; }

    // "account_contact_invalid" unless text contains "@" or begins with "+".
    static std::optional<QString> contactError(const QString& text);
    // The identifier when it is a contact, else empty.
    static QString initialAddress(const QString& identifier);

    void setAddress(QString text);
    // Sends the request; an invalid contact sends nothing.
    void submit();
    // Coroutine: may resume after the controller is gone.
    QCoro::Task<void> submitTask();

Q_SIGNALS:
    void stateChanged(const AccountLinkState& state);

private:
    void publish();

    std::shared_ptr<ApiTransport> m_transport;
    QString m_purpose;
    AccountLinkState m_state;
};

}  // namespace tarvo
