#pragma once

#include <QCoroFwd>
#include <QDialog>
#include <QString>
#include <memory>

#include "tarvo_messenger/safety/legal_page.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tarvo {

class ApiTransport;
class ConsentController;
struct ConsentState;

// The safety consent: two statements to confirm, then accept. Refuses to close
// while the consent is being sent.
class ConsentDialog : public QDialog {
    Q_OBJECT
public:
    ConsentDialog(std::shared_ptr<ApiTransport> transport, QString version, bool registration, UrlOpener openUrl,
                  QWidget* parent = nullptr);

    ConsentController& controller() const { return *m_controller; }
    void reject() override;

private:
    void render(const ConsentState& state);

    ConsentController* m_controller;
    UrlOpener m_openUrl;
    QCheckBox* m_adult = nullptr;
    QCheckBox* m_agree = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_continue = nullptr;
};

// Shows the consent dialog over context's window; true when accepted. False
// at once when context is already gone.
QCoro::Task<bool> askSafetyConsent(QWidget* context, std::shared_ptr<ApiTransport> transport, QString version,
                                   bool registration, UrlOpener openUrl);

}  // namespace tarvo
