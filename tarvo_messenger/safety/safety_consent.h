#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo {

class ApiTransport;

// Shows the consent dialog for the terms of version and answers whether the
// user accepted. Answers false when the asking view is gone.
using ConsentAsk = std::function<QCoro::Task<bool>(QString version)>;

// Whether the user may go on: asks the server whether the current safety terms
// still need consent (the terms for newcomers when registration) and, if so,
// asks the user. On yes, onAccepted (optional) gets the version. A 404 means
// the server has no terms; every other failure passes on.
QCoro::Task<bool> ensureSafetyConsent(std::shared_ptr<ApiTransport> transport, bool registration,
                                      std::function<void(const QString&)> onAccepted, ConsentAsk ask);

// POST the consent to version of the terms with "adult_eligible" true.
QCoro::Task<void> postSafetyConsent(std::shared_ptr<ApiTransport> transport, QString version);

struct ConsentState {
    bool adult = false;
    bool agree = false;
    bool busy = false;
    // Localisation key of the error line, if any.
    std::optional<QString> error;

    bool canContinue() const { return !busy && adult && agree; }
    bool operator==(const ConsentState&) const = default;
};

// The consent dialog's rules. At registration accepting sends nothing (there
// is no account yet); otherwise each accept posts the consent once.
class ConsentController : public QObject {
    Q_OBJECT
public:
    ConsentController(std::shared_ptr<ApiTransport> transport, QString version, bool registration,
                      QObject* parent = nullptr);

    const ConsentState& state() const { return m_state; }
    void setAdult(bool adult);
    void setAgree(bool agree);
    // Ignored unless both boxes are ticked and nothing runs.
    void accept();

Q_SIGNALS:
    void stateChanged(const ConsentState& state);
    // The dialog closes with yes; busy stays on until it is gone.
    void accepted();

private:
    QCoro::Task<void> acceptTask();
    void publish();

    std::shared_ptr<ApiTransport> m_transport;
    QString m_version;
    bool m_registration;
    ConsentState m_state;
};

}  // namespace tarvo
