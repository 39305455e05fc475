#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>
#include <functional>
#include <optional>

#include "tarvo_messenger/outgoing_processing.h"

namespace tarvo {

// A file to attach: its name (empty for an in-memory file), its stated length
// and a reader of its bytes (which may find another length).
struct ComposerFile {
    QString name;
    qint64 length = 0;
    std::function<QCoro::Task<QByteArray>()> read;
};

// What the confirmation of an attachment shows.
struct AttachmentConfirmation {
    QString title;  // the chat's title, or the recipient
    QString name;
    QByteArray bytes;
};

// Sends a recorded note (WAV bytes); fails when it was not queued.
using VoiceSender = std::function<QCoro::Task<void>(QByteArray)>;

// The dialogs and platform services the composer asks for; the view layer
// implements them, tests fake them. Every call is a coroutine that may
// resume after the composer is gone.
class ComposerPlatform {
public:
    virtual ~ComposerPlatform() = default;

    virtual QCoro::Task<std::optional<OutgoingChoice>> chooseOutgoing(OutgoingPreview preview) = 0;
    // The native open dialog; nothing when cancelled.
    virtual QCoro::Task<std::optional<ComposerFile>> openFile() = 0;
    // The clipboard's image or file; nothing when it holds neither.
    virtual QCoro::Task<std::optional<ComposerFile>> clipboardFile() = 0;
    // The clipboard's plain text; nothing when it holds none.
    virtual QCoro::Task<std::optional<QString>> clipboardText() = 0;
    // Yes, no, or nothing when dismissed.
    virtual QCoro::Task<std::optional<bool>> confirmAttachment(AttachmentConfirmation confirmation) = 0;
    // The recorder dialog; completes when it has closed.
    virtual QCoro::Task<void> recordVoice(VoiceSender send) = 0;
    // The emoji sheet; the chosen emoji or nothing.
    virtual QCoro::Task<std::optional<QString>> pickEmoji() = 0;
};

}  // namespace tarvo
