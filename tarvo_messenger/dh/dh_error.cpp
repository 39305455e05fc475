#include "tarvo_messenger/dh/dh_error.h"

namespace tarvo {

DhError::DhError(const QString& message, Kind kind) : Error(message), m_kind(kind) {}

}  // namespace tarvo
