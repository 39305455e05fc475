#pragma once

#include <QCoroFwd>
#include <QString>
#include <memory>

#include "tarvo_messenger/key_flow.h"

namespace tarvo {

class AccountLinkController;
class ApiTransport;
class KeyTextField;
struct AccountLinkState;

// The request for a password-reset or verification link, in the key-flow frame.
class AccountLinkRequest : public KeyFlowDialog {
    Q_OBJECT
public:
    AccountLinkRequest(std::shared_ptr<ApiTransport> transport, QString identifier, QString purpose,
                       QWidget* hostWindow, QWidget* parent = nullptr);

    AccountLinkController& controller() const { return *m_controller; }

private:
    void render(const AccountLinkState& state);
    void act();

    AccountLinkController* m_controller;
    KeyTextField* m_contact = nullptr;
    QLabel* m_helpText = nullptr;
    QLabel* m_errorText = nullptr;
};

// Shows the request by the dialog-or-page rule; completes when it is closed.
// The caller closes transport afterwards.
QCoro::Task<void> showAccountLinkRequest(QWidget* context, std::shared_ptr<ApiTransport> transport, QString identifier,
                                         QString purpose);

}  // namespace tarvo
