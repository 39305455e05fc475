/*
 * Builds a modal-style question with two buttons, awaits its result code and turns that code into
 * a bool. Both buttons and the loss of the context end the dialog through accept or reject, so one
 * await covers these outcomes. The coroutine deletes the dialog itself once it resumes.
 */
#include "tarvo_messenger/shell/confirm_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace {
// Material's dialogs are at most 560 px wide.
constexpr int kConfirmWidth = 560 - 2 * kDialogPadding;
}  // namespace

QCoro::Task<bool> confirmQuestion(QWidget* context, ConfirmQuestion question) {
    if (!context) co_return false;
    // The window is the dialog's parent and may delete it during the await, so the pointer must be
    // one that turns null by itself.
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(question.objectName);
    dialog->setWindowTitle(question.title);
    auto* heading = new QLabel(question.title, dialog);
    auto* text = new QLabel(question.body, dialog);
    text->setObjectName(QStringLiteral("body"));
    text->setWordWrap(true);
    // The confirming action is the filled one, last.
    auto* cancel = makeButton(ButtonKind::Text, question.cancel, dialog);
    auto* confirm = makeButton(ButtonKind::Filled, question.confirm, dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setDefault(true);
    // The limit leaves out the padding on both sides, so text and padding together stay within 560
    // px.
    text->setMaximumWidth(kConfirmWidth);
    auto* layout = new QVBoxLayout(dialog);
    styleDialog(dialog, layout, heading);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addLayout(dialogActions({cancel, confirm}));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // The context may be a child that goes while its window stays; without this the question would
    // remain open for nobody.
    QObject::connect(context, &QObject::destroyed, dialog, &QDialog::reject);
    const int result = co_await openDialog(dialog);
    if (dialog) dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

}  // namespace tarvo
