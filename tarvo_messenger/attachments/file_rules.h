#pragma once

#include <QString>
#include <optional>

#include "tarvo_messenger/dh/chat_modes.h"

namespace tarvo {

// Bytes of one downloaded attachment piece; the last piece is shorter.
inline constexpr qint64 kAttachmentPieceBytes = 49152;
// A sealed file stores its 16-byte authentication tag with the bytes.
inline constexpr qint64 kSealTagBytes = 16;

// "1.5 KB" below 1,048,576 bytes, else "1.0 MB"; one decimal.
QString fileSize(qint64 bytes);
// Sealed content or a sealed chat: a decrypted copy outside needs a question.
bool needsExportWarning(std::optional<ChatMode> mode, bool sealed);
// A name ending in .png, .jpg, .jpeg or .webp in any letter case.
bool isPictureName(const QString& name);

}  // namespace tarvo
