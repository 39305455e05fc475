/*
 * Works out how a file is presented and guarded from its size, name, chat mode and sealing,
 * without keeping any state.
 */
#include "tarvo_messenger/attachments/file_rules.h"

#include <QRegularExpression>

namespace tarvo {

QString fileSize(qint64 bytes) {
    constexpr qint64 kMegabyte = 1048576;
    // 1,572,864 bytes give "1.5 MB", and 0 bytes give "0.0 KB".
    if (bytes >= kMegabyte) return QString::number(double(bytes) / kMegabyte, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1024, 'f', 1) + QStringLiteral(" KB");
}

bool needsExportWarning(std::optional<ChatMode> mode, bool sealed) {
    // An empty mode equals neither value, so sealed alone decides then.
    return sealed || mode == ChatMode::Dh || mode == ChatMode::Otp;
}

bool isPictureName(const QString& name) {
    static const QRegularExpression kPicture(QStringLiteral("\\.(png|jpe?g|webp)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return kPicture.match(name).hasMatch();
}

}  // namespace tarvo
