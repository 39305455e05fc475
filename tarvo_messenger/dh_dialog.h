#pragma once

#include <QCoroFwd>
#include <QMap>
#include <QString>
#include <array>

#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/keys/dh_dialog_controller.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;

namespace tarvo {

class DhController;

// How the chat screen opens the key dialog.
struct DhDialogRequest {
    // The peer's user id; empty when there is none.
    QString peerId;
    // The conversation has no server chat id yet (false from the call panel).
    bool noChat = false;
    // "keys", "history" or "verify": the step to start on.
    QString initialAction = QStringLiteral("keys");
};

// The Diffie-Hellman key dialog in the key-flow frame; the rules live in
// DhDialogController, this draws its state. Refuses to close while busy;
// Escape on any step but home goes home.
class DhDialog : public KeyFlowDialog {
    Q_OBJECT
public:
    DhDialog(DhController& keys, DhDialogRequest request, QWidget* hostWindow, QWidget* parent = nullptr);

    DhDialogController& controller() const { return *m_controller; }
    void reject() override;

private:
    // The widgets of one step's body; the entries a step lacks stay null.
    struct Page {
        QWidget* widget = nullptr;
        QMap<DhButton, QPushButton*> buttons;
        QMap<DhField, KeyTextField*> fields;
        QLabel* pending = nullptr;
        QLabel* ownId = nullptr;
        QLabel* ownFingerprint = nullptr;
        QLabel* peerChanged = nullptr;
        QLabel* peerFingerprint = nullptr;
        QLabel* comparePrompt = nullptr;
        QCheckBox* check = nullptr;
        QComboBox* history = nullptr;
        QLabel* backup = nullptr;
    };

    void buildPages(const QString& peerId);
    void render(const DhDialogState& state);
    void press(DhButton button);
    void act();
    void enterStep();
    void scrollToTop();
    QString fieldText(DhField field) const;
    QCoro::Task<void> askAllowCloud();

    DhDialogController* m_controller;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_error = nullptr;
    std::array<Page, 9> m_pages;
    bool m_shownBusy = false;
};

// Opens the key dialog for request by the dialog-or-page rule; completes when it closes.
QCoro::Task<void> showDhDialog(QWidget* parent, DhController& keys, DhDialogRequest request);

}  // namespace tarvo
