#pragma once

#include <QCoroFwd>
#include <QString>

#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/keys/otp_dialog_controller.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarvo {

class OtpController;

// The one-time-pad dialog of one conversation in the key-flow frame; the
// rules live in OtpDialogController, this draws its state. Escape in the
// password form goes back to the list; busy, nothing closes it.
class OtpDialog : public KeyFlowDialog {
    Q_OBJECT
public:
    // chooser: picks the pad file; none = a non-native open-file dialog.
    OtpDialog(OtpController& pads, QString chatId, QString peerId, QWidget* hostWindow,
              OtpDialogController::FileChooser chooser = {}, QWidget* parent = nullptr);

    OtpDialogController& controller() const { return *m_controller; }
    void reject() override;

private:
    void render(const OtpDialogState& state);
    void renderPads(const OtpDialogState& state);
    void act();
    QCoro::Task<std::optional<QString>> choosePadFile();

    OtpDialogController* m_controller;
    QLabel* m_error = nullptr;
    QWidget* m_list = nullptr;
    QPushButton* m_import = nullptr;
    QWidget* m_padRows = nullptr;
    QVBoxLayout* m_padColumn = nullptr;
    QPushButton* m_lock = nullptr;
    QWidget* m_form = nullptr;
    QLabel* m_subject = nullptr;
    KeyPasswordField* m_password = nullptr;
    QList<OtpPadRow> m_shownPads;
    bool m_shownBusy = false;
};

// Opens the pad dialog of chatId with peerId by the dialog-or-page rule;
// completes when it closes.
QCoro::Task<void> showOtpDialog(QWidget* parent, OtpController& pads, QString chatId, QString peerId);

}  // namespace tarvo
