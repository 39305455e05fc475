#include "message_pipeline/errors.h"

namespace tarvo {

Error::Error(const QString& message) : std::runtime_error(message.toStdString()) {}

Error::Error(const char* message) : std::runtime_error(message) {}

QString Error::message() const {
    return QString::fromUtf8(what());
}

ClosedError::ClosedError() : StateError("Owner closed") {}

ApiException::ApiException(int status, const QString& error)
    : Error(QStringLiteral("API %1: %2").arg(status).arg(error)), m_status(status), m_error(error) {}

}  // namespace tarvo
