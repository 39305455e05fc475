/*
 * Shows a small dialog for editing the server address and hands the result to a coroutine caller.
 * The Apply button and Enter both lead to apply, which closes the dialog only once the text has
 * been normalised. editServer opens the dialog, waits for it, copies out the address and disposes
 * of it.
 */
#include "tarvo_messenger/connect/server_settings.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kContentWidth = 440;
constexpr int kMaxErrorLines = 4;
const auto kExampleOrigin = "https://chat.example.org"_L1;
}  // namespace

ServerSettingsDialog::ServerSettingsDialog(const QString& address, QWidget* parent) : QDialog(parent) {
    setObjectName(u"serverSettingsDialog"_s);
    setWindowTitle(l10n::tr("s238"));
    auto* heading = new QLabel(l10n::tr("s238"), this);
    auto* label = new QLabel(l10n::tr("s035"), this);
    label->setProperty("role", u"fieldLabel"_s);
    m_address = new QLineEdit(address, this);
    m_address->setObjectName(u"serverAddress"_s);
    m_address->setPlaceholderText(kExampleOrigin);
    m_address->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    label->setBuddy(m_address);
    m_error = new QLabel(this);
    m_error->setObjectName(u"serverAddressError"_s);
    m_error->setWordWrap(true);
    m_error->setProperty("role", u"error"_s);
    m_error->setMaximumHeight(m_error->fontMetrics().lineSpacing() * kMaxErrorLines);
    // Hidden explicitly, so showing the dialog does not reveal it; apply shows it on the first
    // refused address.
    m_error->hide();
    auto* note = new QLabel(l10n::tr("s269"), this);
    note->setWordWrap(true);
    note->setProperty("role", u"caption"_s);
    auto* cancel = makeButton(ButtonKind::Text, l10n::tr("s066"), this);
    cancel->setObjectName(u"serverCancel"_s);
    cancel->setAutoDefault(false);
    auto* applyButton = new QPushButton(l10n::tr("s270"), this);
    applyButton->setObjectName(u"serverApply"_s);
    // Enter in the address field already runs apply through returnPressed. Push buttons in a
    // QDialog are auto-default unless told otherwise, so the same key press could also click one
    // of them.
    applyButton->setAutoDefault(false);

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(label);
    column->addWidget(m_address);
    column->addWidget(m_error);
    column->addSpacing(8);
    column->addWidget(note);
    auto* layout = new QVBoxLayout(this);
    styleDialog(this, layout, heading);
    // The padding is added for both sides, so the content itself keeps its 440 pixels.
    preferDialogWidth(this, kContentWidth + 2 * kDialogPadding);
    layout->addWidget(heading);
    layout->addWidget(content);
    layout->addLayout(dialogActions({cancel, applyButton}));

    connect(cancel, &QPushButton::clicked, this, &ServerSettingsDialog::reject);
    connect(applyButton, &QPushButton::clicked, this, &ServerSettingsDialog::apply);
    connect(m_address, &QLineEdit::returnPressed, this, &ServerSettingsDialog::apply);
}

void ServerSettingsDialog::apply() {
    try {
        m_result = normalizeServerUrl(m_address->text().trimmed());
    } catch (const std::exception&) {
        // Drops the address of any earlier success, so result never holds one that differs from a
        // refused text.
        m_result.reset();
        m_error->setText(l10n::tr("s268"));
        m_error->show();
        return;
    }
    accept();
}

QCoro::Task<std::optional<QString>> editServer(QWidget* context, QString currentAddress) {
    // The dialog belongs to the window of context, which must not be null, and can be destroyed
    // with it during the wait. QPointer then turns null and the caller gets no address.
    QPointer<ServerSettingsDialog> dialog = new ServerSettingsDialog(currentAddress, context->window());
    const int result = co_await openDialog(dialog);
    std::optional<QString> address;
    if (dialog) {
        // Here dialog->result() is the class's own method returning the address, which hides
        // QDialog's integer result. The address is copied before the dialog is scheduled for
        // deletion.
        if (result == QDialog::Accepted) address = dialog->result();
        dialog->deleteLater();
    }
    co_return address;
}

}  // namespace tarvo
