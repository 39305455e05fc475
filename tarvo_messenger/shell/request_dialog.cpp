#include "tarvo_messenger/shell/request_dialog.h"

namespace tarvo {

RequestDialog::RequestDialog(QWidget* parent) : QDialog(parent) {}

void RequestDialog::setRequestRunning(bool running) {
    m_running = running;
}

void RequestDialog::reject() {
    // QDialog routes Escape and the window's close button through here.
    if (m_running) return;
    QDialog::reject();
}

void RequestDialog::dismiss() {
    done(QDialog::Rejected);
}

}  // namespace tarvo
