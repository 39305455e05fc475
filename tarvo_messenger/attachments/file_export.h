#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QString>
#include <optional>

#include "tarvo_messenger/dh/chat_modes.h"

class QWidget;

namespace tarvo {

// Asks before a decrypted copy of sealed content leaves the messenger; yes at
// once when needsExportWarning says no question is needed. Cancel, dismissal
// and a closed context all answer no. Coroutine.
QCoro::Task<bool> confirmFileExport(QWidget* context, bool sealed, bool open, std::optional<ChatMode> mode);

// The save dialog with name suggested; the bytes are written (on a worker)
// only where the user chose. Cancel does nothing. Throws StateError("Save
// failed") when the file cannot be written.
QCoro::Task<void> saveAttachment(QWidget* context, QByteArray bytes, QString name);

}  // namespace tarvo
