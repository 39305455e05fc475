/*
 * Tries the injected opener for the legal page and falls back to a small dialog that shows the
 * address as selectable text. legalLinks() is a coroutine: it ends at once after a successful
 * open, and after a failed one it waits until the dialog is closed.
 */
#include "tarvo_messenger/safety/legal_links.h"

#include <QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

LegalFallbackDialog::LegalFallbackDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(u"legalFallbackDialog"_s);
    setWindowTitle(l10n::tr("safety_legal"));
    auto* address = new QLabel(QString::fromLatin1(kLegalPageUrl), this);
    address->setObjectName(u"legalAddress"_s);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* close = makeButton(ButtonKind::Text, l10n::tr("safety_close"), this);
    close->setObjectName(u"legalClose"_s);
    auto* heading = new QLabel(l10n::tr("safety_legal"), this);
    auto* layout = new QVBoxLayout(this);
    styleDialog(this, layout, heading);
    layout->addWidget(heading);
    layout->addWidget(address);
    layout->addLayout(dialogActions({close}));
    connect(close, &QPushButton::clicked, this, &LegalFallbackDialog::accept);
}

QCoro::Task<void> legalLinks(QWidget* context, UrlOpener openUrl) {
    // The widget can be destroyed by code that runs during the open, so it is tracked instead of
    // kept as a raw pointer.
    QPointer<QWidget> shown(context);
    bool failed = false;
    try {
        openLegalPage(openUrl);
    } catch (const std::exception&) {
        // Only noted here, because C++ does not allow co_await inside a catch handler.
        failed = true;
    }
    if (!failed || !shown) co_return;
    QPointer<LegalFallbackDialog> dialog = new LegalFallbackDialog(shown->window());
    co_await openDialog(dialog);
    // The parent window may have deleted the dialog while it was open; the QPointer is then null.
    if (dialog) dialog->deleteLater();
}

}  // namespace tarvo
