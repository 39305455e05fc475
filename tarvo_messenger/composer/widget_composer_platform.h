#pragma once

#include <QPointer>
#include <QWidget>

#include "tarvo_messenger/composer/composer_platform.h"
#include "tarvo_messenger/outgoing_preview_dialog.h"
#include "tarvo_messenger/voice/audio_devices.h"

namespace tarvo {

// The composer's dialogs as Qt widgets over window, and the system clipboard.
class WidgetComposerPlatform : public ComposerPlatform {
public:
    // report opens the content report of a processing result; may be empty.
    // voice: the recorder's devices.
    WidgetComposerPlatform(QWidget* window, ProcessingReporter report, VoiceDevices voice = {});

    QCoro::Task<std::optional<OutgoingChoice>> chooseOutgoing(OutgoingPreview preview) override;
    QCoro::Task<std::optional<ComposerFile>> openFile() override;
    QCoro::Task<std::optional<ComposerFile>> clipboardFile() override;
    QCoro::Task<std::optional<QString>> clipboardText() override;
    QCoro::Task<std::optional<bool>> confirmAttachment(AttachmentConfirmation confirmation) override;
    QCoro::Task<void> recordVoice(VoiceSender send) override;
    QCoro::Task<std::optional<QString>> pickEmoji() override;

private:
    QPointer<QWidget> m_window;
    ProcessingReporter m_report;
    VoiceDevices m_voice;
};

}  // namespace tarvo
