/*
 * Turns each failure into the one UTF-8 string that what() holds, flattening a localised text to
 * its key and arguments, and reads it back as a QString.
 */
#include "message_pipeline/errors.h"

namespace tarvo {

Error::Error(const QString& message) : std::runtime_error(message.toStdString()) {}

Error::Error(const char* message) : std::runtime_error(message) {}

namespace {

QString keyText(const LocalizedText& text) {
    if (text.arguments.isEmpty()) return text.key;
    return text.key + QStringLiteral(" (") + text.arguments.join(QStringLiteral(", ")) + u')';
}

}  // namespace

// The base is initialised before m_text, so keyText reads the text before it is moved from.
Error::Error(LocalizedText text) : std::runtime_error(keyText(text).toStdString()), m_text(std::move(text)) {}

QString Error::message() const {
    return QString::fromUtf8(what());
}

ClosedError::ClosedError() : StateError("Owner closed") {}

ApiException::ApiException(int status, const QString& error)
    : Error(QStringLiteral("API %1: %2").arg(status).arg(error)), m_status(status), m_error(error) {}

}  // namespace tarvo
