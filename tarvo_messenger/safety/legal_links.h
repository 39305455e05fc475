#pragma once

#include <QCoroFwd>
#include <QDialog>

#include "tarvo_messenger/safety/legal_page.h"

namespace tarvo {

// Shows the legal page's address to copy when it cannot be opened.
class LegalFallbackDialog : public QDialog {
    Q_OBJECT
public:
    explicit LegalFallbackDialog(QWidget* parent = nullptr);
};

// Opens the legal page; when that fails and context is still shown, shows its
// address in LegalFallbackDialog until closed. Never fails.
QCoro::Task<void> legalLinks(QWidget* context, UrlOpener openUrl);

}  // namespace tarvo
