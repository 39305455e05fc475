#include "tarvo_messenger/shell/confirm_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "tarvo_messenger/key_flow.h"

namespace tarvo {

QCoro::Task<bool> confirmQuestion(QWidget* context, ConfirmQuestion question) {
    if (!context) co_return false;
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(question.objectName);
    dialog->setWindowTitle(question.title);
    auto* heading = new QLabel(question.title, dialog);
    auto* text = new QLabel(question.body, dialog);
    text->setObjectName(QStringLiteral("body"));
    text->setWordWrap(true);
    auto* cancel = new QPushButton(question.cancel, dialog);
    auto* confirm = new QPushButton(question.confirm, dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setFlat(true);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setDefault(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->addWidget(heading);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(context, &QObject::destroyed, dialog, &QDialog::reject);
    const int result = co_await openDialog(dialog);
    if (dialog) dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

}  // namespace tarvo
