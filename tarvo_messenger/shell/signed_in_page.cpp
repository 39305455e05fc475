/*
 * Shows one centred, selectable line of translated text while sharing ownership of the account.
 * The text is set by one method, which runs at construction and again on each language change.
 */
#include "tarvo_messenger/shell/signed_in_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "tarvo_messenger/l10n.h"

namespace tarvo {

SignedInPage::SignedInPage(std::shared_ptr<SignedInAccount> account, QWidget* parent)
    : QWidget(parent), m_account(std::move(account)), m_text(new QLabel(this)) {
    setObjectName(QStringLiteral("page"));
    m_text->setObjectName(QStringLiteral("signedInText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(m_text);
    connect(&l10n::language(), &l10n::Language::changed, this, &SignedInPage::render);
    // The signal reports later changes only, so the first text is set here.
    render();
}

SignedInPage::~SignedInPage() = default;

void SignedInPage::render() {
    m_text->setText(l10n::tr("shell_signed_in"));
}

}  // namespace tarvo
