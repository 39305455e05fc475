#pragma once

#include <QDialog>

namespace tarvo {

// A dialog that sends a request and closes with its answer. While the request
// runs, Escape and closing the window are refused: the server still carries
// the request out, and its answer (new credentials, the saved record, the
// created chat) must reach the dialog's owner.
class RequestDialog : public QDialog {
    Q_OBJECT
public:
    explicit RequestDialog(QWidget* parent = nullptr);

    // Set from the dialog's state on every render.
    void setRequestRunning(bool running);
    bool isRequestRunning() const { return m_running; }
    void reject() override;
    // Closes at once, also while a request runs: for when the screen that
    // waits for the answer is itself going away.
    void dismiss();

private:
    bool m_running = false;
};

}  // namespace tarvo
