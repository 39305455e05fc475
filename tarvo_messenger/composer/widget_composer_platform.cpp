/*
 * Puts up the composer's dialogs over one window and turns what the user picks, or what the
 * clipboard holds, into tasks that yield a value or nothing. Dialogs built here write their
 * outcome into shared storage from a signal handler, and the coroutine reads it once the dialog
 * has finished; the clipboard is instead read during the call itself and its result wrapped in a
 * task. Files and clipboard images come back as descriptions with a reader, so their bytes are
 * loaded or encoded on a worker only when that reader is called.
 */
#include "tarvo_messenger/composer/widget_composer_platform.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoroTask>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "message_pipeline/async/background.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/attachments/image_viewer.h"
#include "tarvo_messenger/emoji_picker.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/picture_headers.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/eliding_label.h"
#include "tarvo_messenger/voice/voice_recorder_dialog.h"

namespace tarvo {

namespace {

constexpr int kConfirmationWidth = 360;

// Wraps a value that is already known in a task, so a plain function can answer through the
// coroutine interface. The value is taken by copy or move and so lives in the coroutine's own
// frame.
template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

// Reads a file on a worker; a file system failure fails the read.
ComposerFile fileAt(const QString& path) {
    // Name and size are taken now, the bytes only when the reader runs, so a file changed in
    // between yields a different length. The path is captured by value because the reader can run
    // long after this call has returned.
    const QFileInfo info(path);
    return ComposerFile{info.fileName(), info.size(), [path] {
                            return runOnWorker<QByteArray>([path] {
                                QFile file(path);
                                if (!file.open(QIODevice::ReadOnly)) throw StateError("File unreadable");
                                return file.readAll();
                            });
                        }};
}

// The worker's function holds its own QImage, so the caller's image may go away while the encoding
// runs. Each call encodes afresh.
QCoro::Task<QByteArray> encodePng(QImage image) {
    return runOnWorker<QByteArray>([image] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    });
}

}  // namespace

WidgetComposerPlatform::WidgetComposerPlatform(QWidget* window, ProcessingReporter report, VoiceDevices voice)
    : m_window(window), m_report(std::move(report)), m_voice(std::move(voice)) {}

QCoro::Task<std::optional<OutgoingChoice>> WidgetComposerPlatform::chooseOutgoing(OutgoingPreview preview) {
    return showOutgoingPreview(m_window, std::move(preview), m_report);
}

QCoro::Task<std::optional<ComposerFile>> WidgetComposerPlatform::openFile() {
    QPointer<QFileDialog> dialog = new QFileDialog(m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    fitWithinWindow(dialog);
    // Shared with the handler, so the path can still be read after closing has deleted the dialog.
    // It stays empty unless a file is selected, which is how a cancel is recognised below.
    auto chosen = std::make_shared<QString>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) { *chosen = path; });
    co_await openDialog(dialog);
    if (chosen->isEmpty()) co_return std::nullopt;
    co_return fileAt(*chosen);
}

QCoro::Task<std::optional<ComposerFile>> WidgetComposerPlatform::clipboardFile() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // An image takes precedence over files when the clipboard offers both; one that converts to a
    // null QImage falls through to the file check.
    if (data && data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull()) {
            // In-memory and nameless: the attachment is called "attachment".
            return ready(std::optional<ComposerFile>(ComposerFile{{}, 1, [image] { return encodePng(image); }}));
        }
    }
    // The first local URL decides: web links before it are skipped, but if it is a folder or
    // larger than kMaxFileBytes the search ends. A link, a folder and a small file, in that order,
    // therefore give nothing.
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile()) continue;
            const QFileInfo info(url.toLocalFile());
            if (info.isFile() && info.size() <= kMaxFileBytes) return ready(std::optional(fileAt(info.filePath())));
            break;
        }
    }
    return ready(std::optional<ComposerFile>());
}

QCoro::Task<std::optional<QString>> WidgetComposerPlatform::clipboardText() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return ready(std::optional<QString>());
    return ready(std::optional<QString>(data->text()));
}

// The confirmation is taken by value, so its bytes stay in the coroutine's frame while the dialog
// is open.
QCoro::Task<std::optional<bool>> WidgetComposerPlatform::confirmAttachment(AttachmentConfirmation confirmation) {
    QPointer<QDialog> dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("attachmentConfirmation"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(l10n::tr("file_send_to", {confirmation.title}), dialog);
    title->setObjectName(QStringLiteral("dialogTitle"));
    styleDialog(dialog, layout, title);
    layout->addWidget(title);
    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so with the horizontal bar off it has to fit and
    // only scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumWidth(kConfirmationWidth);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // Only a header that passes the checks is decoded, and then on a worker:
    // a small file can claim a huge picture.
    if (previewableImage(confirmation.bytes))
        column->addWidget(new AttachmentImage(confirmation.bytes, "file_error", {}, content));
    // A long file name is cut in its middle, never scrolled sideways.
    column->addWidget(new ElidingLabel(confirmation.name, content));
    auto* size = new QLabel(QLocale().formattedDataSize(confirmation.bytes.size()), content);
    size->setProperty("role", QStringLiteral("caption"));
    column->addWidget(size);
    scroll->setWidget(content);
    // The stretch gives spare height to the scroll area and leaves the buttons outside it, in
    // reach however tall the picture is.
    layout->addWidget(scroll, 1);
    auto* cancel = makeButton(ButtonKind::Text, l10n::tr("s066"), dialog);
    auto* send = makeButton(ButtonKind::Filled, l10n::tr("s112"), dialog);
    send->setDefault(true);
    layout->addLayout(dialogActions({cancel, send}));
    // Three outcomes: true from send, false from cancel, and still empty when the dialog closes
    // any other way. Both handlers store the answer before closing, since closing lets the waiting
    // coroutine go on and read it.
    auto answer = std::make_shared<std::optional<bool>>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = false;
        dialog->reject();
    });
    QObject::connect(send, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = true;
        dialog->accept();
    });
    co_await openDialog(dialog);
    co_return *answer;
}

QCoro::Task<void> WidgetComposerPlatform::recordVoice(VoiceSender send) {
    return showVoiceRecorder(m_window, std::move(send), m_voice);
}

QCoro::Task<std::optional<QString>> WidgetComposerPlatform::pickEmoji() {
    return showEmojiSheet(m_window);
}

}  // namespace tarvo
