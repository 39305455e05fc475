#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <optional>

namespace tarvo {

class ApiTransport;

struct PasswordSettingsState {
    bool busy = false;
    // Localisation key of the error line.
    std::optional<QString> error;

    bool operator==(const PasswordSettingsState&) const = default;
};

// Changes the signed-in account's password on the server; the client keeps
// its token and stores nothing.
class PasswordSettingsController : public QObject {
    Q_OBJECT
public:
    explicit PasswordSettingsController(ApiTransport& transport, QObject* parent = nullptr);

    const PasswordSettingsState& state() const { return m_state; }

    // Field rules: localisation keys of the error, none when valid.
    static std::optional<QString> currentError(const QString& text);
    static std::optional<QString> newError(const QString& text);
    static std::optional<QString> confirmationError(const QString& text, const QString& newPassword);

    // Sends the change with the texts as typed; never fails (the error line
    // tells). Does nothing while busy. Coroutine: may resume after the
    // controller is gone.
    QCoro::Task<void> save(QString currentPassword, QString newPassword);

Q_SIGNALS:
    void stateChanged(const PasswordSettingsState& state);
    // The server took the new password.
    void changed();

private:
    void publish();

    ApiTransport& m_transport;
    PasswordSettingsState m_state;
};

}  // namespace tarvo
