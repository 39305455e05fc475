#pragma once

#include <QCoroFwd>

#include "tarvo_messenger/key_flow.h"

class QLabel;

namespace tarvo {

class ApiTransport;
class KeyPasswordField;
class PasswordSettingsController;
struct PasswordSettingsState;

// The account password change in the key-flow frame.
class PasswordSettings : public KeyFlowDialog {
    Q_OBJECT
public:
    PasswordSettings(ApiTransport& transport, QWidget* hostWindow, QWidget* parent = nullptr);

    PasswordSettingsController& controller() const { return *m_controller; }

private:
    void render(const PasswordSettingsState& state);
    void save();
    void finish();

    PasswordSettingsController* m_controller;
    KeyPasswordField* m_current = nullptr;
    KeyPasswordField* m_new = nullptr;
    KeyPasswordField* m_confirm = nullptr;
    QLabel* m_error = nullptr;
};

// Opens the password change by the dialog-or-page rule; completes when it closes.
QCoro::Task<void> showPasswordSettings(QWidget* context, ApiTransport& transport);

}  // namespace tarvo
