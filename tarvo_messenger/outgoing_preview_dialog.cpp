/*
 * Shows a prepared message next to its original and turns the clicked button into an
 * OutgoingChoice. Whether the preview carries a result decides both the text sections and the set
 * of buttons. A choice is stored and the dialog accepted; the waiting coroutine copies it out on
 * the accepted signal, because the dialog deletes itself on close. Reporting is the exception: it
 * calls the reporter and leaves the dialog open.
 */
#include "tarvo_messenger/outgoing_preview_dialog.h"

#include <QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

QLabel* selectableText(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    // Message text is shown literally: "<b>hi</b>" appears with its tags, where the label's
    // automatic format could render it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

OutgoingPreviewDialog::OutgoingPreviewDialog(const OutgoingPreview& preview, ProcessingReporter report, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("outgoingPreview"));
    setWindowTitle(l10n::tr("outgoing_preview"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(l10n::tr("outgoing_preview"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    styleDialog(this, layout, title);
    preferDialogWidth(this, kDialogMaxWidth);
    layout->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // The optional is tested, not its text, so an empty processed message still counts as a result
    // and brings no failure notice.
    if (!preview.resultText) column->addWidget(selectableText(l10n::tr("outgoing_failed"), "outgoingFailed", content));
    QLabel* originalLabel = selectableText(l10n::tr("outgoing_original"), "outgoingOriginalLabel", content);
    setTextStyle(originalLabel, TextStyle::TitleSmall);
    column->addWidget(originalLabel);
    column->addWidget(selectableText(preview.originalText, "outgoingOriginal", content));
    if (preview.resultText) {
        column->addSpacing(16);
        QLabel* resultLabel = selectableText(l10n::tr("outgoing_result"), "outgoingResultLabel", content);
        setTextStyle(resultLabel, TextStyle::TitleSmall);
        column->addWidget(resultLabel);
        column->addWidget(selectableText(*preview.resultText, "outgoingResult", content));
    }
    column->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    DialogActionRow* buttons = dialogActions({});
    // Buttons appear in the order of the calls below. A failed preview gets Edit, Send original
    // and Retry; one with a result gets Edit, Send original, the report button if its conditions
    // hold, and Send result.
    auto add = [&](const char* key, const char* name) {
        auto* button = makeButton(ButtonKind::Text, l10n::tr(key), this);
        button->setObjectName(QLatin1String(name));
        // In a QDialog an auto-default button takes over the Enter key when it gets focus. Turning
        // this off leaves that role to the button set as default below.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    connect(add("outgoing_edit", "outgoingEdit"), &QPushButton::clicked, this,
            [this] { choose(OutgoingChoice::Edit); });
    connect(add("outgoing_send_original", "outgoingSendOriginal"), &QPushButton::clicked, this,
            [this] { choose(OutgoingChoice::Original); });
    if (!preview.resultText) {
        connect(add("outgoing_retry", "outgoingRetry"), &QPushButton::clicked, this,
                [this] { choose(OutgoingChoice::Retry); });
    }
    if (preview.resultText && !preview.processingId.isEmpty() && report) {
        // The handler runs long after the constructor has returned, so it holds copies of the id
        // and the reporter, not references to the parameters.
        const QString id = preview.processingId;
        // The preview stays open while the report runs.
        connect(add("safety_report", "outgoingReport"), &QPushButton::clicked, this,
                [this, report, id] { report(this, id); });
    }
    if (preview.resultText) {
        QPushButton* send = add("outgoing_send_result", "outgoingSendResult");
        send->setDefault(true);
        setButtonKind(send, ButtonKind::Filled);
        connect(send, &QPushButton::clicked, this, [this] { choose(OutgoingChoice::Result); });
    }
    layout->addLayout(buttons);
}

void OutgoingPreviewDialog::choose(OutgoingChoice choice) {
    // Must be set before accept(), which emits accepted; the handler in showOutgoingPreview()
    // reads the choice at that moment.
    m_choice = choice;
    accept();
}

QCoro::Task<std::optional<OutgoingChoice>> showOutgoingPreview(QWidget* parent, OutgoingPreview preview,
                                                               ProcessingReporter report) {
    QPointer<OutgoingPreviewDialog> dialog = new OutgoingPreviewDialog(preview, std::move(report), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shared between this coroutine and the handler, so the answer outlives the dialog.
    auto choice = std::make_shared<std::optional<OutgoingChoice>>();
    QObject::connect(dialog, &QDialog::accepted, dialog, [choice, dialog] { *choice = dialog->choice(); });
    co_await openDialog(dialog);
    // Closing the dialog without a choice emits no accepted signal, so the optional is still empty
    // then.
    co_return *choice;
}

}  // namespace tarvo
