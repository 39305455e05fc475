/*
 * Asks the user before a file leaves the messenger and writes bytes to a chosen path, as
 * coroutines that wait for a dialog without blocking the event loop. Both functions open their
 * dialog over the context widget and wait in finished(), which turns Qt's signals into a result.
 * saveAttachment() does not ask the export question itself, so a caller that needs it must await
 * confirmFileExport() first.
 */
#include "tarvo_messenger/attachments/file_export.h"

#include <QCoroTask>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "message_pipeline/async/background.h"
#include "message_pipeline/async/completion.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/attachments/file_rules.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace {

// The dialog's result once it finishes; Rejected when it goes away first.
QCoro::Task<int> finished(QDialog* dialog) {
    // Shared between the handler and this coroutine, because the dialog and its connections may be
    // gone when the code is read.
    auto result = std::make_shared<int>(QDialog::Rejected);
    Completion done;
    QObject::connect(dialog, &QDialog::finished, dialog, [result, done](int code) mutable {
        *result = code;
        done.complete();
    });
    // Wakes the wait when the dialog is destroyed without finishing, for example together with its
    // parent; the result then stays Rejected. After a normal finish this calls complete() a second
    // time.
    QObject::connect(dialog, &QObject::destroyed, [done]() mutable { done.complete(); });
    dialog->open();
    co_await done.wait();
    co_return *result;
}

}  // namespace

QCoro::Task<bool> confirmFileExport(QWidget* context, bool sealed, bool open, std::optional<ChatMode> mode) {
    // Comes before the context check: when no question is needed the answer is yes even without a
    // window to ask in.
    if (!needsExportWarning(mode, sealed)) co_return true;
    if (!context) co_return false;
    auto* dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("exportQuestion"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l10n::tr("file_export_warning_title"));
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(l10n::tr("file_export_warning_title"), dialog);
    styleDialog(dialog, layout, heading);
    layout->addWidget(heading);
    auto* text = new QLabel(l10n::tr(open ? "file_export_warning_open" : "file_export_warning_save"), dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* no = makeButton(ButtonKind::Text, l10n::tr("s066"), dialog);
    no->setObjectName(QStringLiteral("exportNo"));
    auto* yes = makeButton(ButtonKind::Text, l10n::tr(open ? "file_open_decrypted" : "file_save_decrypted"), dialog);
    yes->setObjectName(QStringLiteral("exportYes"));
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addLayout(dialogActions({no, yes}));
    // Enter and the first focus go to the refusing button, so a stray key press does not export.
    no->setDefault(true);
    no->setFocus();
    // The dialog deletes itself on closing, so after this wait only the returned code is used.
    const int result = co_await finished(dialog);
    co_return result == QDialog::Accepted;
}

QCoro::Task<void> saveAttachment(QWidget* context, QByteArray bytes, QString name) {
    if (!context) co_return;
    auto* dialog = new QFileDialog(context);
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The received name is only a suggestion inside the dialog; the path is the user's choice.
    dialog->selectFile(name);
    fitWithinWindow(dialog);
    // Not set to delete itself on closing, since selectedFiles() is read after it finishes. The
    // guard turns null if the parent took the dialog along.
    QPointer<QFileDialog> guard(dialog);
    const int result = co_await finished(dialog);
    if (!guard) co_return;
    if (result != QDialog::Accepted || guard->selectedFiles().isEmpty()) {
        guard->deleteLater();
        co_return;
    }
    const QString path = guard->selectedFiles().constFirst();
    guard->deleteLater();
    // Owns path and bytes and touches no widget, because it runs on a worker thread.
    std::function<bool()> write = [path, bytes = std::move(bytes)]() {
        // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed or
        // short write leaves an existing file as it was.
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    };
    const bool written = co_await runOnWorker<bool>(std::move(write));
    if (!written) throw StateError("Save failed");
}

}  // namespace tarvo
