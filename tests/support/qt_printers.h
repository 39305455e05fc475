#pragma once

#include <QString>
#include <ostream>

#include "message_pipeline/errors.h"

// Readable Qt values in GoogleTest failure messages (found by argument lookup).
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tarvo {
inline void PrintTo(const LocalizedText& text, std::ostream* out) {
    *out << text.key.toStdString();
    if (!text.arguments.isEmpty()) *out << " (" << text.arguments.join(u", ").toStdString() << ')';
}
}  // namespace tarvo
