#pragma once

#include <QCoroFwd>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

namespace tarvo {

class CallController;

// The call bar above the conversation: the current call (or the last call
// error) with its buttons. It has no state of its own and follows the
// controller; without a call or an error it takes no space at all.
class CallPanel : public QWidget {
    Q_OBJECT
public:
    // onKeys opens the key dialog for the call's peer.
    CallPanel(CallController& controller, std::function<void()> onKeys, QWidget* parent = nullptr);

    // Shows the controller's present state.
    void render();

private:
    CallController& m_controller;
    std::function<void()> m_onKeys;
    QLabel* m_title = nullptr;
    QLabel* m_mode = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_accept = nullptr;
    QPushButton* m_keys = nullptr;
    QToolButton* m_mute = nullptr;
    QPushButton* m_end = nullptr;
    QPushButton* m_dismiss = nullptr;
};

// The user's calls, newest first as the server lists them, with a close
// button; follows the controller's polls while open.
class CallHistoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit CallHistoryDialog(CallController& controller, QWidget* parent = nullptr);

private:
    void render();

    QPointer<CallController> m_controller;
    QLabel* m_empty = nullptr;
    QListWidget* m_list = nullptr;
};

// Shows the user's calls in a dialog over context after a fresh poll; the
// list follows the controller's polls while open. Completes when closed, or
// at once when context is gone after the poll.
QCoro::Task<void> showCallHistory(QWidget* context, CallController& controller);

}  // namespace tarvo
